// Test builds only: commands outside the product's table and a page scheme,
// so that the bridge can be driven end to end (events, ordered channels, the
// origin checks) before the product's own streaming commands exist.
#pragma once

namespace fw::gtk {
class GtkHost;
}

namespace app_test {

// Commands:
//   zk_test_echo {value?}            → {value, label, url} (synchronous)
//   zk_test_emit {event, payload?}   → null; emits from a pool thread
//   zk_test_stream {count, onFrame}  → count; streams {n} messages on the
//                                      channel from a thread of its own, then ends it
//   zk_test_open {url}               → null; opens the URL with the opener plugin
//   zk_test_flood {mib, chunk}       → bytes; emits that much "term-output" (Base64
//                                      chunks) from a thread of its own
// Scheme: zktest://<anything> serves one small page; the scheme counts as the
// application's own but is not local content for the origin guard.
void install(fw::gtk::GtkHost& host);

}  // namespace app_test
