// Screen-share sessions with the fake back end: the switch and its file,
// one phone at a time, pacing by acknowledgements, and every way a session
// ends.
#include <sys/stat.h>

#include "remote/tests/screen_fixture.h"

namespace {

using namespace screen_test;
using screen_remote::DisplayInfo;
using screen_remote::Rect;

// Walks the switch from its default through the file into a second application. While it is off,
// starting and listing displays are refused, but the status can still be read.
TEST_F(ScreenApp, TheSwitchIsOffUntilTurnedOnAndIsKeptInItsFile) {
  EXPECT_EQ(start("ph-A", 1).error(), kDisabled);
  auto st = call("screen_status");
  ASSERT_TRUE(st.ok);
  EXPECT_EQ(st.value.dump(),
            R"({"enabled":false,"active":false,"deviceName":null,"displayId":null,"input":false,"permission":{"screen":true,"input":true}})");
  EXPECT_EQ(call("screen_displays", {{"deviceId", "ph-A"}}).error(), kDisabled);

  auto on = call("screen_set_enabled", {{"enabled", true}});
  ASSERT_TRUE(on.ok) << on.value.dump();
  EXPECT_EQ(on.value["enabled"], true);
  const auto file = home_.data_dir() / "screen-remote.json";
  // The whole file is compared, so an added key or changed spacing fails here.
  EXPECT_EQ(zk_test::slurp(file), R"({"enabled":true})");
  struct stat sb {};
  ASSERT_EQ(::stat(file.c_str(), &sb), 0);
  // The mask keeps only the permission bits: the owner may read and write, and others get no
  // access.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  EXPECT_TRUE(saw_status("settings", nullptr));

  // A new process reads the switch from the file.
  auto again = zk_test::TestApp::make<remote::RemoteState, screen_remote::ScreenState>();
  // The second application shares only the home directory with the first, so the value must come
  // from the file.
  EXPECT_EQ(again->call("screen_status", Json::object()).value["enabled"], true);
}

// Sharing must not turn on by accident: broken JSON, a value of the wrong type, an array and a
// missing key each count as off.
TEST_F(ScreenApp, AnUnreadableSettingsFileMeansOff) {
  for (const char* text : {"{", R"({"enabled":"yes"})", "[]", R"({"other":true})"}) {
    home_.write_data("screen-remote.json", text);
    auto fresh = zk_test::TestApp::make<remote::RemoteState, screen_remote::ScreenState>();
    EXPECT_EQ(fresh->call("screen_status", Json::object()).value["enabled"], false) << text;
  }
  // An unknown key beside a valid one is ignored and does not turn the switch off.
  home_.write_data("screen-remote.json", R"({"enabled":true,"extra":1})");
  auto fresh = zk_test::TestApp::make<remote::RemoteState, screen_remote::ScreenState>();
  EXPECT_EQ(fresh->call("screen_status", Json::object()).value["enabled"], true);
}

// Follows one frame from the fake's picture to the record that the page receives.
TEST_F(ScreenApp, FramesCarryTheirRecord) {
  enable();
  auto r = start("ph-A", 1);
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value.dump(), R"({"started":true,"permission":{"screen":true,"input":true},"displayId":1})");
  EXPECT_TRUE(saw_status("running", nullptr));
  ASSERT_TRUE(wait_frames(1, 1));
  // A copy, since frames returns its list anew on each call.
  const Json f = frames(1)[0];
  std::vector<std::string> keys;
  for (auto it = f.begin(); it != f.end(); ++it) keys.push_back(it.key());
  // Json keeps its keys in insertion order, so this checks the order of the fields as well as
  // their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"seq", "displayId", "width", "height", "pointWidth", "pointHeight", "scale",
                                            "jpeg"}));
  EXPECT_EQ(f["seq"], 1);
  EXPECT_EQ(f["displayId"], 1);
  EXPECT_EQ(f["width"], 16);
  EXPECT_EQ(f["pointWidth"], 1440.0);
  // The scale is picture pixels per screen point. The fake's picture is 16 wide for a display of
  // 1440, so it is far below 1.
  EXPECT_DOUBLE_EQ(f["scale"].get<double>(), 16.0 / 1440);
  auto jpeg = remote::decode_base64(f["jpeg"].get<std::string>());
  ASSERT_TRUE(jpeg);
  // The fake encoder's output is 1000 bytes long. The same length after decoding shows that the
  // base64 text is complete.
  EXPECT_EQ(jpeg->size(), 1000u);
  auto st = call("screen_status").value;
  EXPECT_EQ(st["active"], true);
  EXPECT_EQ(st["deviceName"], "Phone A");
  EXPECT_EQ(st["displayId"], 1);
}

// Each refusal must come before a streamer is created. The cases run in one application, so a
// refused start must not leave a half-made session for the next.
TEST_F(ScreenApp, StartRefusals) {
  enable();
  EXPECT_EQ(start("ph-Z", 1).error(), "짝지은 기기가 아닙니다");
  EXPECT_EQ(start("ph-A", 1, {{"quality", "best"}}).error(), "화질 값이 올바르지 않습니다");
  EXPECT_EQ(start("ph-A", 1, {{"displayId", 7}}).error(), "없는 화면입니다");
  // With no display at all there is no default to choose, which gives the same error as an unknown
  // id.
  fake_->set_displays({});
  EXPECT_EQ(start("ph-A", 1).error(), "없는 화면입니다");
  fake_->fail_displays("화면 목록을 읽지 못했습니다");
  EXPECT_EQ(start("ph-A", 1).error(), "화면 목록을 읽지 못했습니다");
  EXPECT_EQ(screen_remote::testing::live_streamers(), 0);

  // Without the recording permission nothing starts, and that is no error.
  fake_->fail_displays(std::nullopt);
  // The display failure is cleared first, so only the recording permission stands in the way of
  // this start.
  fake_->set_permissions({false, true});
  auto r = start("ph-A", 1);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value.dump(),
            R"({"started":false,"permission":{"screen":false,"input":true},"message":"이 컴퓨터에서 화면 기록 권한을 켜 주세요"})");
  EXPECT_FALSE(saw_status("running", nullptr));
  EXPECT_EQ(call("screen_status").value["active"], false);
}

// Id 0 stands for all displays. It is listed when there are several and is then the default.
TEST_F(ScreenApp, DisplayListAndChoice) {
  enable();
  // The second display begins 90 above the first and ends at 990, so the union is 1440 + 1920 =
  // 3360 wide and 1080 high.
  fake_->set_displays({{DisplayInfo{5, "주 디스플레이", true, 1440, 900}, Rect{0, 0, 1440, 900}},
                       {DisplayInfo{9, "디스플레이 2", false, 1920, 1080}, Rect{1440, -90, 1920, 1080}}});
  auto d = call("screen_displays", {{"deviceId", "ph-A"}});
  ASSERT_TRUE(d.ok) << d.value.dump();
  EXPECT_EQ(d.value.dump(),
            R"({"displays":[{"id":0,"name":"모든 화면","main":false,"width":3360.0,"height":1080.0},)"
            R"({"id":5,"name":"주 디스플레이","main":true,"width":1440.0,"height":900.0},)"
            R"({"id":9,"name":"디스플레이 2","main":false,"width":1920.0,"height":1080.0}],)"
            R"("permission":{"screen":true,"input":true}})");
  auto r = start("ph-A", 1);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value["displayId"], 0);
  ASSERT_TRUE(wait_frames(1, 1));
  EXPECT_EQ(frames(1)[0]["pointWidth"], 3360.0);
  // Starting again from the same phone needs no stop, and the new session takes the display that
  // was asked for.
  r = start("ph-A", 2, {{"displayId", 9}});
  EXPECT_EQ(r.value["displayId"], 9);

  // One display that is not marked main is still chosen; without the
  // permission the list is empty.
  fake_->set_displays({{DisplayInfo{3, "디스플레이 1", false, 800, 600}, Rect{0, 0, 800, 600}}});
  // With a single display there is no entry for all displays, so its own id becomes the default.
  EXPECT_EQ(start("ph-A", 3).value["displayId"], 3);
  EXPECT_EQ(call("screen_displays", {{"deviceId", "ph-A"}}).value["displays"].size(), 1u);
  fake_->set_permissions({false, false});
  EXPECT_EQ(call("screen_displays", {{"deviceId", "ph-A"}}).value.dump(),
            R"({"displays":[],"permission":{"screen":false,"input":false}})");
  EXPECT_EQ(call("screen_displays", {{"deviceId", "ph-Z"}}).error(), "짝지은 기기가 아닙니다");
}

// The session belongs to one phone. Another phone can neither take it over, acknowledge its frames
// nor stop it.
TEST_F(ScreenApp, OnePhoneAtATimeAndTheSamePhoneReplacesItsSession) {
  enable();
  ASSERT_TRUE(start("ph-A", 1).ok);
  ASSERT_TRUE(wait_frames(1, 1));
  EXPECT_EQ(start("ph-B", 2).error(), kBusy);
  EXPECT_EQ(call("screen_ack", {{"deviceId", "ph-B"}, {"seq", 1}}).error(), kNotStarted);
  // Another phone's stop does nothing.
  ASSERT_TRUE(call("screen_stop", {{"deviceId", "ph-B"}}).ok);
  EXPECT_EQ(call("screen_status").value["active"], true);

  // Each start uses its own channel number, so the frames of the old and the new session can be
  // told apart.
  ASSERT_TRUE(start("ph-A", 3).ok);
  ASSERT_TRUE(wait_for([&] { return ended(1); })) << "the old streamer kept sending";
  ASSERT_TRUE(wait_frames(3, 1));
  // Numbering starts afresh with each session and does not continue from the old one.
  EXPECT_EQ(frames(3)[0]["seq"], 1);
  // Gives a late event of the old streamer time to show up before its absence is checked.
  let_run();
  EXPECT_FALSE(saw_status("stopped", "replaced"));
  // At least the settings event and the two running events. A replacement is not announced as a
  // stop, so a page showing the session would not take it as ended.
  EXPECT_TRUE(statuses().size() >= 3);
  for (const auto& s : statuses()) EXPECT_NE(s["state"], "stopped") << s.dump();
  EXPECT_EQ(call("screen_status").value["active"], true);
}

// The old streamer may still be winding down when the new session starts. Its end must neither
// clear the new session nor be announced a second time.
TEST_F(ScreenApp, StopThenAtOnceStartKeepsTheNewSession) {
  enable();
  ASSERT_TRUE(start("ph-A", 1).ok);
  ASSERT_TRUE(wait_frames(1, 1));
  ASSERT_TRUE(call("screen_stop", {{"deviceId", "ph-A"}}).ok);
  ASSERT_TRUE(start("ph-A", 2).ok);
  ASSERT_TRUE(wait_for([&] { return ended(1); }));
  ASSERT_TRUE(wait_frames(2, 1));
  let_run();
  std::vector<std::string> seen;
  for (const auto& s : statuses())
    if (s["state"] != "settings") seen.push_back(s["state"].get<std::string>() + ":" + s["reason"].dump());
  // The exact sequence matters: one stop, and it comes before the second running event.
  EXPECT_EQ(seen, (std::vector<std::string>{"running:null", "stopped:\"requested\"", "running:null"}));
  EXPECT_EQ(call("screen_status").value["active"], true);
  // The first frame of the new session can be acknowledged, so the session in place is the new
  // one.
  EXPECT_TRUE(call("screen_ack", {{"deviceId", "ph-A"}, {"seq", 1}}).ok);
}

// Runs each way a session can end and checks the same things after each: the reason, a single
// event, no streamer left and an inactive status.
TEST_F(ScreenApp, StopsAndTheirReasons) {
  enable();
  struct Row {
    const char* reason;
    // The cause gets the fixture as an argument because the table is built once, while the
    // application is replaced for each row.
    std::function<void(ScreenApp&)> cause;
  } rows[] = {
      {"requested", [](ScreenApp& t) { ASSERT_TRUE(t.call("screen_stop", {{"deviceId", "ph-A"}}).ok); }},
      {"requested", [](ScreenApp& t) { ASSERT_TRUE(t.call("screen_kill").ok); }},
      {"disabled", [](ScreenApp& t) { ASSERT_TRUE(t.call("screen_set_enabled", {{"enabled", false}}).ok); }},
      {"unpaired", [](ScreenApp& t) { ASSERT_TRUE(t.call("remote_revoke", {{"deviceId", "ph-A"}}).ok); }},
      {"permission_lost", [](ScreenApp& t) { t.fake_->set_permissions({false, true}); }},
      {"capture_failed", [](ScreenApp& t) { t.fake_->fail_grabs("화면을 캡처하지 못했습니다"); }},
      {"frame_sink_lost", [](ScreenApp& t) { t.app_->host().set_view_url("main", "https://example.com/"); }},
      {"frame_sink_lost", [](ScreenApp& t) { t.app_->host().set_view_url("main", std::nullopt); }},
      {"frame_sink_lost", [](ScreenApp& t) { t.app_->host().close_view("main"); }},
      {"frame_sink_lost", [](ScreenApp& t) { t.app_->host().refuse_channel(9); }},
  };
  int n = 0;
  for (const auto& row : rows) {
    // The counter is raised here, so it is 1 in the first row and 10 in the last. The check at the
    // end of the loop relies on that.
    SCOPED_TRACE(std::string(row.reason) + " #" + std::to_string(n++));
    // Each row on a fresh application: the events of earlier rows stay out.
    TearDown();
    // Leaves an application standing for the fixture's usual teardown after the last row.
    SetUp();
    enable();
    ASSERT_TRUE(start("ph-A", 9).ok);
    // The session must be delivering before it is disturbed. Otherwise a row could end it during
    // its start.
    ASSERT_TRUE(wait_frames(9, 1));
    // An ASSERT inside the lambda leaves only the lambda, so a cause that failed shows again in
    // the wait for its stop.
    row.cause(*this);
    ASSERT_TRUE(wait_stopped(row.reason)) << app_->output().size();
    // The event alone is not enough: the streamer itself must be gone before the next row replaces
    // the application.
    ASSERT_TRUE(wait_for([] { return screen_remote::testing::live_streamers() == 0; }));
    size_t stops = 0;
    for (const auto& s : statuses()) stops += s["state"] == "stopped";
    EXPECT_EQ(stops, 1u) << "one stop, one event";
    EXPECT_EQ(call("screen_status").value["active"], false);
    // The channel is closed, unless the page stopped taking its frames.
    EXPECT_EQ(ended(9), n != 10);
  }
}

// The order of the two events is fixed, so a page learns that the switch is off before it learns
// that the session ended.
TEST_F(ScreenApp, SwitchingOffAnnouncesSettingsAtOnceThenTheStop) {
  enable();
  ASSERT_TRUE(start("ph-A", 1).ok);
  ASSERT_TRUE(wait_frames(1, 1));
  auto off = call("screen_set_enabled", {{"enabled", false}});
  ASSERT_TRUE(off.ok);
  // The answer already says inactive, even if the streamer has yet to finish.
  EXPECT_EQ(off.value["active"], false);
  ASSERT_TRUE(wait_stopped("disabled"));
  auto st = statuses();
  // Guards the index below: with fewer than two events, size() - 2 would wrap round to a huge
  // number.
  ASSERT_GE(st.size(), 2u);
  EXPECT_EQ(st[st.size() - 2].dump(), R"({"state":"settings","reason":null})");
  EXPECT_EQ(st.back().dump(), R"({"state":"stopped","reason":"disabled"})");
  EXPECT_EQ(zk_test::slurp(home_.data_dir() / "screen-remote.json"), R"({"enabled":false})");
}

// Kill announces a stop even with no session, while a phone's stop in the same state succeeds
// silently. That is why a single event is expected.
TEST_F(ScreenApp, KillWithoutASessionStillAnnouncesTheStop) {
  ASSERT_TRUE(call("screen_kill").ok);
  EXPECT_TRUE(saw_status("stopped", "requested"));
  EXPECT_TRUE(call("screen_stop", {{"deviceId", "ph-A"}}).ok);
  EXPECT_EQ(statuses().size(), 1u);
  EXPECT_EQ(call("open_screen_settings").error().rfind("open settings failed: ", 0), 0u);
}

// Two limits apply without acknowledgements: at most three frames in flight, and 30 s of silence
// before the session ends.
TEST_F(ScreenApp, APhoneThatNeverAcknowledgesGetsThreeFramesThenTimesOut) {
  enable();
  const int64_t t0 = 5'000'000;
  // The clock is set before the start, so that the session's times count from t0.
  screen_remote::testing::set_clock(t0);
  ASSERT_TRUE(start("ph-A", 1).ok);
  ASSERT_TRUE(wait_frames(1, 1));
  // Captures are at least 100 ms apart, so the clock moves by exactly that much for each further
  // frame.
  screen_remote::testing::set_clock(t0 + 100);
  ASSERT_TRUE(wait_frames(1, 2));
  screen_remote::testing::set_clock(t0 + 200);
  ASSERT_TRUE(wait_frames(1, 3));
  screen_remote::testing::set_clock(t0 + 300);
  let_run();
  screen_remote::testing::set_clock(t0 + 7'900);
  // The oldest frame is now 7.9 s old and still in flight, so the limit of three keeps holding.
  let_run();
  EXPECT_EQ(frames(1).size(), 3u);
  // Frames count as in flight for 8 s.
  screen_remote::testing::set_clock(t0 + 8'200);
  ASSERT_TRUE(wait_frames(1, 4));
  EXPECT_EQ(frames(1)[3]["seq"], 4);
  // Exactly 30 s is still allowed, and one millisecond more ends the session. The time runs from
  // the start, as no acknowledgement came.
  screen_remote::testing::set_clock(t0 + 30'000);
  let_run();
  EXPECT_FALSE(saw_status("stopped", "ack_timeout"));
  screen_remote::testing::set_clock(t0 + 30'001);
  ASSERT_TRUE(wait_stopped("ack_timeout"));
}

// An acknowledgement does two things: it frees the frames in flight and restarts the 30 s count.
TEST_F(ScreenApp, AcknowledgedFramesMakeRoomAndAnAckAboveTheLastFrameCountsAsIt) {
  enable();
  const int64_t t0 = 6'000'000;
  screen_remote::testing::set_clock(t0);
  ASSERT_TRUE(start("ph-A", 1).ok);
  int64_t t = t0;
  for (int i = 1; i <= 3; ++i) {
    // Each frame is awaited before the clock moves on. After the loop three are in flight, so the
    // fourth has to wait for the acknowledgement.
    ASSERT_TRUE(wait_frames(1, i));
    t += 100;
    screen_remote::testing::set_clock(t);
  }
  ASSERT_TRUE(call("screen_ack", {{"deviceId", "ph-A"}, {"seq", 99}}).ok);
  auto ack = call("test_screen_session").value;
  // The number 99 was never sent. Storing it as it came would count later frames as acknowledged
  // in advance, so it is cut down to the last frame, 3.
  EXPECT_EQ(ack["ackSeq"], 3);
  EXPECT_EQ(ack["ackTime"], t);
  ASSERT_TRUE(wait_frames(1, 4));
  // Acknowledging keeps the session alive past 30 s from its start.
  screen_remote::testing::set_clock(t0 + 29'000);
  ASSERT_TRUE(wait_frames(1, 5));
  ASSERT_TRUE(call("screen_ack", {{"deviceId", "ph-A"}, {"seq", 5}}).ok);
  // This is 40 s after the start but only 11 s after the last acknowledgement.
  screen_remote::testing::set_clock(t0 + 40'000);
  ASSERT_TRUE(wait_frames(1, 6));
  EXPECT_FALSE(saw_status("stopped", "ack_timeout"));
}

// An unchanged picture is held back, but not for ever: after 10 s it goes out again under a new
// number.
TEST_F(ScreenApp, AStillScreenIsSentAgainOnlyAfterTenSeconds) {
  enable();
  fake_->set_still(true);
  const int64_t t0 = 7'000'000;
  screen_remote::testing::set_clock(t0);
  ASSERT_TRUE(start("ph-A", 1).ok);
  ASSERT_TRUE(wait_frames(1, 1));
  // With the frame acknowledged, the limit on frames in flight cannot be the cause of the silence
  // that follows.
  ASSERT_TRUE(call("screen_ack", {{"deviceId", "ph-A"}, {"seq", 1}}).ok);
  screen_remote::testing::set_clock(t0 + 5'000);
  let_run();
  // (Captures are at least 100 ms apart: the last look before 10 s.)
  screen_remote::testing::set_clock(t0 + 9'900);
  let_run();
  EXPECT_EQ(frames(1).size(), 1u);
  screen_remote::testing::set_clock(t0 + 10'000);
  ASSERT_TRUE(wait_frames(1, 2));
  EXPECT_EQ(frames(1)[1]["seq"], 2);
}

// Shrinking comes after lowering the quality: at each size the quality goes down to 0.3, and only
// then is the picture scaled by 0.8 and tried again.
TEST_F(ScreenApp, LargePicturesLowerTheQualityThenShrink) {
  enable();
  // Four bytes for each pixel, so the buffer must hold 1280 × 800 × 4 of them.
  fake_->queue_grabs({screen_remote::Picture{std::vector<uint8_t>(1280 * 800 * 4, 9), 1280, 800}});
  // Too big until the picture is at most 700 pixels wide at quality 0.4.
  fake_->set_encode_size([](const screen_remote::Picture& p, float q) -> size_t {
    // The bound of 0.45 lies between two quality steps, so a small rounding error in 0.4 does not
    // decide the outcome.
    return p.width <= 700 && q <= 0.45f ? 1000 : 500'000;
  });
  ASSERT_TRUE(start("ph-A", 1).ok);
  ASSERT_TRUE(wait_frames(1, 1));
  const Json f = frames(1)[0];
  EXPECT_EQ(f["width"], 655);  // 1280 × 0.8³ rounded at each stage: 1024, 819, 655
  // The height follows with the same rounding: 800, 640, 512, 410.
  EXPECT_EQ(f["height"], 410);
  auto enc = fake_->encodes();
  // Four tries at full size (0.6 to 0.3), three each at 1024 and 819 (0.5 to 0.3), then 0.5 and
  // 0.4 at 655, where it fits: 12 in all. There may be more, since later captures are encoded too.
  ASSERT_GE(enc.size(), 4u + 3 + 3 + 2);
  std::vector<float> first;
  for (size_t i = 0; i < 4; ++i) first.push_back(enc[i].second);
  EXPECT_EQ(first, (std::vector<float>{0.6f, 0.5f, 0.4f, 0.3f}));
  EXPECT_EQ(enc[4].first, 1024u);
  // After a shrink the quality starts at 0.5, not at 0.6 again.
  EXPECT_EQ(enc[4].second, 0.5f);

  // A picture that never fits is a capture failure; 8 of them end the session.
  fake_->set_encode_size([](const screen_remote::Picture&, float) -> size_t { return 500'000; });
  ASSERT_TRUE(wait_stopped("capture_failed"));
}

// Seven failures are one short of the eight that end a session. Failed captures use up no number,
// so the first frame sent is still 1.
TEST_F(ScreenApp, AFewFailedCapturesDoNotEndTheSession) {
  enable();
  std::vector<fw::Result<screen_remote::Picture>> fails;
  for (int i = 0; i < 7; ++i) fails.push_back(fw::err("화면을 캡처하지 못했습니다"));
  fake_->queue_grabs(std::move(fails));
  ASSERT_TRUE(start("ph-A", 1).ok);
  ASSERT_TRUE(wait_frames(1, 1));
  EXPECT_EQ(frames(1)[0]["seq"], 1);
  EXPECT_FALSE(saw_status("stopped", "capture_failed"));
}

// A pass sleeps for the time left until 100 ms after the last attempt, but at most 40 ms. At 1070
// after an attempt at 1000, 30 ms are left. Once the time has come the remainder would be 0, and
// the full 40 is used instead.
TEST(ScreenPacing, SleepUntilTheNextCaptureIsAllowedButNeverLongerThanAPass) {
  using ms = std::chrono::milliseconds;
  struct Case {
    int64_t now;
    std::optional<int64_t> last_attempt;
    ms sleep;
  };
  const Case cases[] = {
      {5'000, std::nullopt, ms(40)},  // nothing attempted yet
      {1'000, 1'000, ms(40)},         // just captured: the next is 100 ms away
      {1'060, 1'000, ms(40)},         // due exactly one pass from now
      {1'070, 1'000, ms(30)},         // due sooner than a pass
      {1'099, 1'000, ms(1)},
      {1'100, 1'000, ms(40)},  // allowed already but not taken (frames in flight): no busy loop
      {1'250, 1'000, ms(40)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(screen_remote::pass_sleep(c.now, c.last_attempt), c.sleep)
        << "now " << c.now << ", last attempt " << c.last_attempt.value_or(-1);
}

// The streamer's loop on a simulated clock: a pass captures when 100 ms have
// passed since the last attempt, a capture costs `work` ms, then the pass
// sleeps. For 10 s of screen changes, a capture that fits in the gap gives
// ten frames a second, and passes stay at most a pass interval apart.
TEST(ScreenPacing, ACaptureThatFitsTheGapGivesTenFramesASecond) {
  // With a cost of 45 the pass sleeps from 45 to 85, then 15 more to 100, where the next capture
  // is due. A cost of 95 leaves a single sleep of 5.
  for (int64_t work : {0, 15, 45, 60, 95}) {
    int64_t now = 0, longest_idle = 0;
    std::optional<int64_t> last_attempt;
    int captures = 0;
    while (now < 10'000) {
      if (!last_attempt || now - *last_attempt >= 100) {
        if (last_attempt) ASSERT_GE(now - *last_attempt, 100);
        // Taken before the cost is added, so the gap runs from start to start and the cost does
        // not slow the rate.
        last_attempt = now;
        ++captures;
        now += work;
      }
      const int64_t sleep = screen_remote::pass_sleep(now, last_attempt).count();
      // A sleep of 0 would also keep this simulated clock from moving, and the loop would not end.
      ASSERT_GT(sleep, 0) << "a pass must never follow at once";
      longest_idle = std::max(longest_idle, sleep);
      now += sleep;
    }
    // Captures fall at 0, 100 and so on up to 9900. A sleep that overshot by even a little would
    // lose some of them.
    EXPECT_EQ(captures, 100) << "capture cost " << work << " ms";
    EXPECT_LE(longest_idle, 40) << "capture cost " << work << " ms";
  }
}

}  // namespace
