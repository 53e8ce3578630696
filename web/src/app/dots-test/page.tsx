import { DotsTestPage } from "@/app/dots-test/DotsTestPage";

export default function Page() {
  return <DotsTestPage />;
}
