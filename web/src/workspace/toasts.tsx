// The toast stack lives in ui so that controls below the workspace can offer an undo.
export * from "@/ui/toasts";
