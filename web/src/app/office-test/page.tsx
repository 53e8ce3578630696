import { OfficeTestPage } from "@/app/office-test/OfficeTestPage";

export default function Page() {
  return <OfficeTestPage />;
}
