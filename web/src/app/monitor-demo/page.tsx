// An address kept for links to the monitor's demonstration page; it shows nothing.
export default function MonitorDemoPage() {
  return null;
}
