// The token store sits below the error reports and the UI primitives, which
// read it; the hosted-service client re-exports it under its old name.
export * from "@/session/token";
