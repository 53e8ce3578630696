import { AboutContent } from "@/shell/AboutContent";

export default function AboutPage() {
  return <AboutContent />;
}
