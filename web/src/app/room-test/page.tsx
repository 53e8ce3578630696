import { RoomTestPage } from "@/app/room-test/RoomTestPage";

export default function Page() {
  return <RoomTestPage />;
}
