// Dialog keys live in ui so that shared dialogs below settings can use them.
export * from "@/ui/useDialogKeys";
