import { WorkspacePlaceholder } from "@/shell/WorkspacePlaceholder";

export default function HomePage() {
  return <WorkspacePlaceholder />;
}
