// Remote input: the request checks, what each kind becomes, and the command's
// gates (switch, session, control, permission).
#include "remote/tests/screen_fixture.h"

namespace {

using namespace screen_test;
using screen_remote::ClickAction;
using screen_remote::DragAction;
using screen_remote::KeyAction;
using screen_remote::Rect;
using screen_remote::ScrollAction;
using screen_remote::TextAction;

// A plain single display at the origin. Its size makes the expected numbers easy to check by hand:
// the far corner of 1440 × 900 is 1439, 899.
const Rect kMain{0, 0, 1440, 900};

// Folds a parse result into one string, so that success and each refusal can be compared the same
// way. The error is read only when the result holds one.
std::string outcome(const Json& input, const Rect& rect = kMain) {
  auto r = screen_remote::parse_input(input, rect);
  return r.ok() ? "ok" : r.error();
}

// Each row is refused for one reason, and the exact text is compared because the command hands it
// to the caller unchanged. Numbers must be JSON numbers ("0.5" in quotes is refused), and a
// coordinate must lie between 0 and 1: 1.0001 and -0.1 are out, while 1 itself passes in the next
// test. Modifiers are counted before duplicates are dropped, so five times "cmd" is too many.
TEST(ScreenParseInput, ErrorTable) {
  struct Row {
    const char* input;
    const char* error;
  } rows[] = {
      {R"("tap")", "type 이 없습니다"},
      {R"({"x":1})", "type 이 없습니다"},
      {R"({"type":5})", "type 이 없습니다"},
      {R"({"type":"swipe"})", "알 수 없는 입력 종류입니다"},
      {R"({"type":"tap","x":0.5})", "숫자 필드가 없습니다"},
      {R"({"type":"tap","x":"0.5","y":0.5})", "숫자 필드가 없습니다"},
      {R"({"type":"tap","x":1.0001,"y":0.5})", "좌표가 화면 밖입니다"},
      {R"({"type":"tap","x":-0.1,"y":0.5})", "좌표가 화면 밖입니다"},
      {R"({"type":"drag","to":{"x":0,"y":0}})", "from 이 없습니다"},
      {R"({"type":"drag","from":{"x":0,"y":0}})", "to 가 없습니다"},
      {R"({"type":"drag","from":[0,0],"to":{"x":0,"y":0}})", "숫자 필드가 없습니다"},
      {R"({"type":"scroll","dy":1})", "숫자 필드가 없습니다"},
      {R"({"type":"scroll","dx":2000.5,"dy":0})", "스크롤 값이 범위 밖입니다"},
      {R"({"type":"scroll","dx":0,"dy":-2001})", "스크롤 값이 범위 밖입니다"},
      {R"({"type":"scroll","dx":0,"dy":1,"y":0.5})", "숫자 필드가 없습니다"},
      {R"({"type":"key"})", "name 이 없습니다"},
      {R"({"type":"key","name":"enter","mods":null})", "mods 는 배열입니다"},
      {R"({"type":"key","name":"enter","mods":"cmd"})", "mods 는 배열입니다"},
      {R"({"type":"key","name":"enter","mods":["cmd","cmd","cmd","cmd","cmd"]})", "mods 가 너무 많습니다"},
      {R"({"type":"key","name":"enter","mods":["Cmd"]})", "알 수 없는 수정키입니다"},
      {R"({"type":"key","name":"enter","mods":[1]})", "알 수 없는 수정키입니다"},
      {R"({"type":"key","name":"q","mods":["cmd"]})", "허용되지 않은 키입니다"},
      {R"({"type":"key","name":"1"})", "허용되지 않은 키입니다"},
      {R"({"type":"key","name":"c"})", "글자 키는 ⌘ 와 함께만 보낼 수 있습니다"},
      {R"({"type":"key","name":"c","mods":["cmd","alt"]})", "글자 키는 ⌘ 와 함께만 보낼 수 있습니다"},
      {R"({"type":"key","name":"v","mods":["ctrl"]})", "글자 키는 ⌘ 와 함께만 보낼 수 있습니다"},
      {R"({"type":"key","name":"esc","mods":["shift"]})", "허용되지 않은 키입니다"},
      {R"({"type":"key","name":"space","mods":["shift"]})", "허용되지 않은 키입니다"},
      {R"({"type":"key","name":"space","mods":["cmd","alt"]})", "허용되지 않은 키입니다"},
      {R"({"type":"text"})", "s 가 없습니다"},
      {R"({"type":"text","s":""})", "빈 글입니다"},
      {R"({"type":"text","s":"a\tb"})", "제어문자는 보낼 수 없습니다 — 줄바꿈은 enter 키를 쓰세요"},
      {R"({"type":"text","s":"a\u0085b"})", "제어문자는 보낼 수 없습니다 — 줄바꿈은 enter 키를 쓰세요"},
      {R"({"type":"text","s":"a\u007fb"})", "제어문자는 보낼 수 없습니다 — 줄바꿈은 enter 키를 쓰세요"},
      {R"({"type":"control"})", "on 이 없습니다"},
      {R"({"type":"control","on":1})", "on 이 없습니다"},
  };
  // The row's own JSON is printed on a mismatch, since all rows share this one line.
  for (const auto& r : rows) EXPECT_EQ(outcome(Json::parse(r.input)), r.error) << r.input;
  // The tap itself is valid here. A rectangle of width 0 gives no pixel to map it to, so the
  // request fails instead of yielding a point.
  EXPECT_EQ(outcome(Json::parse(R"({"type":"tap","x":0.5,"y":0.5})"), Rect{0, 0, 0, 900}), "화면 크기를 알 수 없습니다");

  // The limit counts characters, not bytes: 500 Hangul syllables take 1500 bytes in UTF-8 and
  // still pass, and one more ASCII letter makes 501 and is refused.
  std::string korean;
  for (int i = 0; i < 500; ++i) korean += "한";
  EXPECT_EQ(outcome(Json{{"type", "text"}, {"s", korean}}), "ok");
  EXPECT_EQ(outcome(Json{{"type", "text"}, {"s", korean + "a"}}), "한 번에 500자까지 보낼 수 있습니다");
}

// Checks the values that reach a back end: fractions become absolute pixels, durations are
// clamped, scroll steps are rounded, and names become key codes.
TEST(ScreenParseInput, WhatEachKindBecomes) {
  // Parses input that must be accepted and unwraps the action. On a refusal it records the failure
  // with the message and returns a default action, so the caller's std::get may then throw when it
  // asks for another kind, which also fails the test.
  auto action = [](const char* input, const Rect& rect = kMain) {
    auto r = screen_remote::parse_input(Json::parse(input), rect);
    EXPECT_TRUE(r.ok()) << input << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? std::get<screen_remote::InputAction>(*r) : screen_remote::InputAction{};
  };
  // A fraction of 1 would land on 1440, 900, one past the last pixel, so it is held at 1439, 899.
  auto tap = std::get<ClickAction>(action(R"({"type":"tap","x":1,"y":1})"));
  EXPECT_EQ(tap.x, 1439);
  EXPECT_EQ(tap.y, 899);
  EXPECT_EQ(tap.clicks, 1);
  EXPECT_FALSE(tap.right);
  // A double tap is a single action with a click count of 2, not two actions, and a long press
  // stands for the right button.
  EXPECT_EQ(std::get<ClickAction>(action(R"({"type":"double_tap","x":0,"y":0})")).clicks, 2);
  EXPECT_TRUE(std::get<ClickAction>(action(R"({"type":"long_press","x":0,"y":0})")).right);
  // The union of all displays may start left of and above the main display.
  auto all = std::get<ClickAction>(action(R"({"type":"tap","x":0.5,"y":0})", Rect{-1920, -100, 3360, 1080}));
  // The origin of the rectangle is added after scaling: half of 3360 is 1680, so x is -1920 + 1680
  // = -240, and a y of 0 stays on the top edge at -100.
  EXPECT_EQ(all.x, -1920 + 1680);
  EXPECT_EQ(all.y, -100);

  // The duration is clamped to 50 to 3000 ms. A value that is not a non-negative whole number
  // (1.5, -1, null) is no error but counts as the default of 300. The largest 64-bit value must
  // come out as 3000, so it has to be clamped before it is narrowed to 32 bits.
  struct Drag {
    const char* ms;
    uint32_t duration;
  } drags[] = {{"10", 50}, {"50", 50}, {"5000", 3000}, {"3000", 3000}, {"1.5", 300}, {"-1", 300},
               {"null", 300}, {"700", 700}, {"18446744073709551615", 3000}};
  for (const auto& d : drags) {
    // The duration is spliced in as raw JSON text, so a row can hold null, a fraction or a number
    // too large for a signed type.
    std::string in = std::string(R"({"type":"drag","from":{"x":0,"y":0},"to":{"x":1,"y":0.5},"ms":)") + d.ms + "}";
    auto drag = std::get<DragAction>(action(in.c_str()));
    EXPECT_EQ(drag.duration, d.duration) << d.ms;
    // The end point goes through the same mapping as a tap: 1 becomes 1439, and 0.5 of 900 becomes
    // 450.
    EXPECT_EQ(drag.x1, 1439);
    EXPECT_EQ(drag.y1, 450);
  }
  // A missing duration gives the same default, and a drag whose two ends coincide is still
  // accepted.
  EXPECT_EQ(std::get<DragAction>(action(R"({"type":"drag","from":{"x":0,"y":0},"to":{"x":0,"y":0}})")).duration, 300u);

  // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3, and the limits of 2000 and
  // -2000 are themselves allowed. The point is optional, but it needs both coordinates: the error
  // table refuses a y without an x.
  struct Scroll {
    const char* in;
    int32_t dx, dy;
    bool point;
  } scrolls[] = {{R"({"type":"scroll","dx":2000,"dy":2.5})", 2000, 3, false},
                 {R"({"type":"scroll","dx":-2.5,"dy":-2000})", -3, -2000, false},
                 {R"({"type":"scroll","dx":0,"dy":1,"x":0.5,"y":0.5})", 0, 1, true}};
  for (const auto& s : scrolls) {
    auto sc = std::get<ScrollAction>(action(s.in));
    EXPECT_EQ(sc.dx, s.dx) << s.in;
    EXPECT_EQ(sc.dy, s.dy) << s.in;
    EXPECT_EQ(sc.point.has_value(), s.point) << s.in;
  }

  // Key names are matched without regard to case, unlike modifier names. A repeated modifier is
  // harmless and four of them are still allowed. A letter passes with cmd, also when shift is
  // added. "backspace" and "delete" are different keys, 51 and 117.
  struct Key {
    const char* in;
    uint16_t code;
  } keys[] = {{R"({"type":"key","name":"Enter"})", 36},
              {R"({"type":"key","name":"c","mods":["cmd","shift"]})", 8},
              {R"({"type":"key","name":"C","mods":["cmd","cmd"]})", 8},
              {R"({"type":"key","name":"space","mods":["cmd"]})", 49},
              {R"({"type":"key","name":"backspace","mods":["alt","ctrl","shift","cmd"]})", 51},
              {R"({"type":"key","name":"delete"})", 117},
              {R"({"type":"key","name":"esc","mods":[]})", 53},
              {R"({"type":"key","name":"pagedown"})", 121}};
  for (const auto& k : keys) EXPECT_EQ(std::get<KeyAction>(action(k.in)).key_code, k.code) << k.in;
  // The request's names differ from the field names: "alt" sets option and "ctrl" sets control.
  // The two modifiers that were not named must stay off.
  auto mods = std::get<KeyAction>(action(R"({"type":"key","name":"left","mods":["alt","ctrl"]})")).modifiers;
  EXPECT_TRUE(mods.option && mods.control && !mods.command && !mods.shift);

  EXPECT_EQ(std::get<TextAction>(action(R"({"type":"text","s":"한글 ok"})")).text, "한글 ok");
  // The control switch is not an input action but the other alternative of the parse result, so
  // the helper above cannot unwrap it.
  auto sw = screen_remote::parse_input(Json::parse(R"({"type":"control","on":true})"), kMain);
  ASSERT_TRUE(sw.ok());
  EXPECT_TRUE(std::get<screen_remote::ControlSwitch>(*sw).on);
}

// Adds to the shared fixture a shortcut for the input command and a count of its announcements.
class ScreenInput : public ScreenApp {
 protected:
  // Goes through the whole command, gates included, whereas the tests above call the parser
  // directly. The device is the phone that normally holds the session.
  zk_test::Answer input(const Json& in, const std::string& device = "ph-A") {
    return call("screen_input", {{"deviceId", device}, {"input", in}});
  }
  // Counts how often a change of control was announced. Each comparison adds 0 or 1.
  size_t input_events() {
    size_t n = 0;
    for (const auto& s : statuses()) n += s["state"] == "input";
    return n;
  }
};

// Opens the gates one at a time and expects the next one to refuse. Pairing is asked first: ph-Z
// gets the pairing error although the switch is off too.
TEST_F(ScreenInput, GatesBeforeAnythingIsPosted) {
  const Json tap{{"type", "tap"}, {"x", 1}, {"y", 1}};
  EXPECT_EQ(input(tap, "ph-Z").error(), "짝지은 기기가 아닙니다");
  EXPECT_EQ(input(tap).error(), kDisabled);
  enable();
  EXPECT_EQ(input(tap).error(), kNotStarted);
  ASSERT_TRUE(start("ph-A", 1).ok);
  // A paired phone that does not hold the session gets the same answer as when there is no
  // session.
  EXPECT_EQ(input(tap, "ph-B").error(), kNotStarted);
  EXPECT_EQ(input(tap).error(), "보기만 모드입니다 — 조작을 켜 주세요");
  // The request is parsed before control is looked at: in view-only mode a malformed tap reports
  // its missing field, not the mode.
  EXPECT_EQ(input(Json{{"type", "tap"}}).error(), "숫자 필드가 없습니다");
  EXPECT_TRUE(fake_->posted().empty());

  auto on = input(Json{{"type", "control"}, {"on", true}});
  ASSERT_TRUE(on.ok);
  EXPECT_EQ(on.value.dump(), R"({"applied":true,"input":true})");
  EXPECT_EQ(call("screen_status").value["input"], true);
  auto posted = input(tap);
  ASSERT_TRUE(posted.ok) << posted.value.dump();
  EXPECT_EQ(posted.value.dump(), R"({"applied":true})");
  // Of all the taps so far only the last one reached the back end. Its point comes from the bounds
  // of the shared display, 1440 × 900.
  ASSERT_EQ(fake_->posted().size(), 1u);
  auto click = std::get<ClickAction>(fake_->posted()[0]);
  EXPECT_EQ(click.x, 1439);
  EXPECT_EQ(click.y, 899);

  // The back end's own error text becomes the command's error. The failure lasts until it is
  // cleared with nullopt.
  fake_->fail_posts("마우스 입력을 만들지 못했습니다");
  EXPECT_EQ(input(tap).error(), "마우스 입력을 만들지 못했습니다");
  fake_->fail_posts(std::nullopt);
  {
    // The inner block drops the guard before the next tap, which needs the same lock and must find
    // it poisoned.
    auto g = state().input_lock.lock();
    g->poison();
  }
  EXPECT_EQ(input(tap).error(), "입력 잠금 실패");
  // Without this the refusal after the stop could come from the lock instead of the missing
  // session.
  state().input_lock.clear_poison();

  // After a stop was asked for, input is refused at once.
  ASSERT_TRUE(call("screen_stop", {{"deviceId", "ph-A"}}).ok);
  EXPECT_EQ(input(tap).error(), kNotStarted);
  // Still one: neither the failed post nor the refused taps were recorded.
  EXPECT_EQ(fake_->posted().size(), 1u);
}

// Control depends on a permission that can change during a session, so it is checked when control
// is switched on and again for each input.
TEST_F(ScreenInput, ControlSwitchAndPermission) {
  enable();
  ASSERT_TRUE(start("ph-A", 1).ok);
  // The first flag is for recording, the second for input. Viewing goes on, and only control is
  // affected.
  fake_->set_permissions({true, false});
  auto refused = input(Json{{"type", "control"}, {"on", true}});
  ASSERT_TRUE(refused.ok);
  // A missing permission is a successful answer with applied false and a code, not an error, and
  // it carries the current permissions.
  EXPECT_EQ(refused.value.dump(),
            R"({"applied":false,"code":"no_input_permission","message":"이 컴퓨터에서 손쉬운 사용 권한을 켜 주세요 — 지금은 보기만 됩니다","permission":{"screen":true,"input":false}})");
  EXPECT_EQ(call("screen_status").value["input"], false);
  EXPECT_EQ(input_events(), 0u);
  // Switching off never needs the permission and changes nothing here.
  EXPECT_EQ(input(Json{{"type", "control"}, {"on", false}}).value.dump(), R"({"applied":true,"input":false})");
  EXPECT_EQ(input_events(), 0u);

  fake_->set_permissions({true, true});
  ASSERT_TRUE(input(Json{{"type", "control"}, {"on", true}}).ok);
  EXPECT_EQ(input_events(), 1u);
  EXPECT_TRUE(saw_status("input", nullptr));
  // Again on: applied, but neither logged nor announced.
  EXPECT_EQ(input(Json{{"type", "control"}, {"on", true}}).value.dump(), R"({"applied":true,"input":true})");
  EXPECT_EQ(input_events(), 1u);

  // The permission is gone while control is on: input answers the hint.
  fake_->set_permissions({true, false});
  // Control is still switched on in the session here. The answer therefore comes from the fresh
  // permission check, and the key is not posted.
  auto hint = input(Json{{"type", "key"}, {"name", "enter"}});
  ASSERT_TRUE(hint.ok);
  EXPECT_EQ(hint.value["applied"], false);
  EXPECT_EQ(hint.value["code"], "no_input_permission");
  EXPECT_TRUE(fake_->posted().empty());

  // A new session starts in view-only mode.
  fake_->set_permissions({true, true});
  // The same phone replaces its own session. The permission is back, so only the new session's
  // state can explain the refusal below.
  ASSERT_TRUE(start("ph-A", 2).ok);
  EXPECT_EQ(call("screen_status").value["input"], false);
  EXPECT_EQ(input(Json{{"type", "key"}, {"name", "enter"}}).error(), "보기만 모드입니다 — 조작을 켜 주세요");
}

// With several displays and none chosen, the session covers all of them, and fractions refer to
// the rectangle around them all.
TEST_F(ScreenInput, AllDisplaysUseTheUnion) {
  enable();
  // The second display lies to the left of the main one, so the union starts at x = -1000, is 2440
  // wide and keeps the larger height of 900.
  fake_->set_displays({{screen_remote::DisplayInfo{1, "주 디스플레이", true, 1440, 900}, Rect{0, 0, 1440, 900}},
                       {screen_remote::DisplayInfo{2, "디스플레이 2", false, 1000, 800}, Rect{-1000, 0, 1000, 800}}});
  ASSERT_TRUE(start("ph-A", 1).ok);
  ASSERT_TRUE(input(Json{{"type", "control"}, {"on", true}}).ok);
  ASSERT_TRUE(input(Json{{"type", "scroll"}, {"dx", 0}, {"dy", -80}, {"x", 0}, {"y", 1}}).ok);
  // The text arrives as one action, not one per letter, as the count of two below shows.
  ASSERT_TRUE(input(Json{{"type", "text"}, {"s", "abcdefghijklmnopqrst"}}).ok);
  auto posted = fake_->posted();
  ASSERT_EQ(posted.size(), 2u);
  auto sc = std::get<ScrollAction>(posted[0]);
  // An x of 0 is the left edge of the union, -1000, and a y of 1 is its last row, 899.
  EXPECT_EQ(sc.point, std::make_pair(-1000.0, 899.0));
  EXPECT_EQ(std::get<TextAction>(posted[1]).text, "abcdefghijklmnopqrst");
}

}  // namespace
