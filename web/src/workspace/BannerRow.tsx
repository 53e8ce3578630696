"use client";

import { UpdateBanner } from "@/hot/UpdateViews";
import { setBannerSlot } from "@/ui/bannerSlot";

/**
 * The row under the header that holds the page's banners: the sign-in gate's
 * in the middle, the update offer at the right. It takes no room while it is
 * empty; a banner that shows up pushes the dock down, never the header.
 */
export function BannerRow() {
  return (
    <div className="zk-banner-row" data-testid="banner-row">
      <div className="zk-banner-slot" ref={setBannerSlot} />
      <UpdateBanner />
    </div>
  );
}
