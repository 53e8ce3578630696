import { TerminalTestPage } from "@/app/terminal-test/TerminalTestPage";

export default function Page() {
  return <TerminalTestPage />;
}
