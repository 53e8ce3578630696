#include <gtest/gtest.h>

#include <random>

#include "terminal/scrollback.h"
#include "terminal/session_base64.h"

using namespace terminal;

TEST(TermScrollback, KeepsTheLastBytesAndCountsBatches) {
  Scrollback sb;
  EXPECT_EQ(sb.seq(), 0u);
  EXPECT_EQ(sb.buf(), "");
  std::string all;
  // 700 KiB in uneven batches, each byte tagged by its position.
  std::mt19937 rng(7);
  for (uint64_t i = 1; all.size() < 700 * 1024; ++i) {
    std::string batch(1 + rng() % 73'727, '\0');
    for (auto& c : batch) c = static_cast<char>('a' + (all.size() + (&c - batch.data())) % 26);
    all += batch;
    EXPECT_EQ(sb.append(batch), i);
    ASSERT_LE(sb.buf().size(), kScrollbackLimit);
    ASSERT_EQ(sb.buf(), std::string_view(all).substr(all.size() - std::min(all.size(), kScrollbackLimit)));
  }
}

TEST(TermScrollback, CutMovesForwardToACharacterBoundary) {
  // "가" is EA B0 80, followed by a tail of 'z'.
  struct Case {
    const char* name;
    std::string head;
    size_t tail;
    size_t kept;
    unsigned char first;
  };
  std::vector<Case> cases = {
      {"cut on the second byte", "\xEA\xB0\x80", kScrollbackLimit - 2, kScrollbackLimit - 2, 'z'},
      {"cut on the third byte", "\xEA\xB0\x80", kScrollbackLimit - 1, kScrollbackLimit - 1, 'z'},
      {"cut on the lead byte", "a\xEA\xB0\x80", kScrollbackLimit - 3, kScrollbackLimit, 0xEA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scrollback sb;
    std::string text = c.head + std::string(c.tail, 'z');
    EXPECT_EQ(sb.append(text), 1u);
    EXPECT_EQ(sb.buf().size(), c.kept);
    EXPECT_EQ(static_cast<unsigned char>(sb.buf()[0]), c.first);
    EXPECT_EQ(sb.buf(), std::string_view(text).substr(text.size() - c.kept));
  }
}

// Multi-byte characters cut wherever the oldest bytes end, batches of every
// size (one larger than the limit too) and restored history put in front
// after the storage has wrapped: the kept bytes are always what the rule
// makes of everything written.
TEST(TermScrollback, WrappedStorageKeepsWholeCharacters) {
  const std::vector<std::string> pieces = {"a", "\xC3\xA9", "\xEA\xB0\x80", "\xF0\x9F\x98\x80", "\r\n"};
  std::mt19937 rng(11);
  auto text = [&](size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += pieces[rng() % pieces.size()];
    return out;
  };
  Scrollback sb;
  std::string model;  // every byte the rule applies to, oldest first
  auto expect_kept = [&] {
    model.erase(0, utf8_front_cut(model, kScrollbackLimit));
    std::string kept = sb.buf();
    ASSERT_EQ(kept.size(), model.size());
    ASSERT_TRUE(kept == model);
  };
  uint64_t seq = 0;
  for (int round = 0; round < 60; ++round) {
    const size_t sizes[] = {1 + rng() % 9, 1 + rng() % 70'000, kScrollbackLimit - 1 - rng() % 3, kScrollbackLimit + 5};
    const size_t size = sizes[round % 7 == 6 ? 3 : (round % 5 == 4 ? 2 : rng() % 2)];
    std::string batch = text(size);
    EXPECT_EQ(sb.append(batch), ++seq);
    model += batch;
    SCOPED_TRACE(round);
    expect_kept();
    if (round % 13 == 12) {
      std::string earlier = text(1 + rng() % 200'000);
      sb.prepend(earlier);
      model = earlier + model;
      expect_kept();
      EXPECT_EQ(sb.seq(), seq);
    }
  }
}

TEST(TermScrollback, FrontCutRule) {
  struct Case {
    std::string buf;
    size_t limit;
    size_t cut;
  };
  std::vector<Case> cases = {
      {"abc", 5, 0},
      {"abcdef", 4, 2},
      {"a\xC3\xA9z", 2, 3},         // cut lands on the continuation byte of "é"
      {"\xF0\x9F\x98\x80z", 3, 4},  // inside a 4-byte emoji: moves past all of it
      {"\x80\x80\x80", 1, 3},       // only continuation bytes: everything goes
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_front_cut(c.buf, c.limit), c.cut) << c.buf;
}

TEST(TermScrollback, EarlierOutputGoesInFrontWithoutABatch) {
  struct Case {
    const char* name;
    std::string kept;     // appended first, as one batch
    std::string earlier;  // then put in front
    std::string want;     // the kept bytes afterwards
  };
  const std::string big(kScrollbackLimit, 'o');
  std::vector<Case> cases = {
      {"nothing yet", "", "old", "old"},
      {"before new output", "$ ", "old\r\n", "old\r\n$ "},
      {"too long: the oldest go", "new", big, big.substr(3) + "new"},
      {"too long, cut inside a character", "new", "\xEA\xB0\x80" + big.substr(5), big.substr(5) + "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scrollback sb;
    uint64_t seq = c.kept.empty() ? 0 : sb.append(c.kept);
    sb.prepend(c.earlier);
    EXPECT_EQ(sb.buf(), c.want);
    EXPECT_EQ(sb.seq(), seq);
    // Later output still follows it.
    EXPECT_EQ(sb.append("!"), seq + 1);
    EXPECT_EQ(sb.buf().back(), '!');
    EXPECT_LE(sb.buf().size(), kScrollbackLimit);
  }
}

TEST(TermScrollback, PoisonedLockReadsEmpty) {
  fw::Mutex<Scrollback> sb;
  sb.lock_ignore_poison()->append("abc");
  EXPECT_EQ(copy_scrollback(sb).buf, "abc");
  EXPECT_EQ(copy_scrollback(sb).seq, 1u);
  sb.lock_ignore_poison().poison();
  auto c = copy_scrollback(sb);
  EXPECT_EQ(c.buf, "");
  EXPECT_EQ(c.seq, 0u);
}

TEST(TermBase64, RoundTripsEveryLength) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    auto enc = base64_encode(bytes);
    EXPECT_EQ(enc.size() % 4, 0u);
    auto dec = base64_decode(enc);
    ASSERT_TRUE(dec.ok()) << enc;
    ASSERT_EQ(*dec, bytes);
    bytes.push_back(static_cast<char>(i * 37));
  }
  EXPECT_EQ(base64_encode("\x1b[A"), "G1tB");
  EXPECT_EQ(base64_encode("hello"), "aGVsbG8=");
}

TEST(TermBase64, StrictDecodingRejectsNonCanonicalText) {
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
  };
  std::vector<Case> cases = {
      {"", ""},
      {"aGVsbG8=", ""},
      {"aGVsbG8", "Invalid padding"},          // padding required
      {"aGVsbG9=", "Invalid last symbol"},     // non-zero trailing bits
      {"aGVs!G8=", "Invalid symbol 33, offset 4."},
      {"aGVsbG8==", "Invalid"},
      {"a", "Invalid"},
      {"====", "Invalid"},
      {"aG Vs", "Invalid symbol 32"},
      {"aGVs\n", "Invalid symbol 10"},
      {"-_8=", "Invalid symbol 45"},  // URL-safe alphabet is not standard Base64
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    if (*c.error == '\0') {
      EXPECT_TRUE(r.ok()) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << " -> " << r.error();
    }
  }
}
