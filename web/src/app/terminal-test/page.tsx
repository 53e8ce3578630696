import { TerminalTestPage } from "@/terminal/TerminalTestPage";

export default function Page() {
  return <TerminalTestPage />;
}
