/*
 * Checks how player events and MIDI messages become the JSON messages that a web page reads, and
 * how the bounded history holds them. The first two tests call the string writer and the history
 * directly. The others share a fixture: they feed a stream through midi() and hear(), then call
 * pump(), and look at what reached the history, the counters or the hello text. Feeding alone puts
 * nothing where these tests look, so a pump comes before their checks. Time comes from a test
 * clock, which makes the timestamps in the expected text exact.
 */
#include "output/web_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/recording_clock.h"

namespace wiretune {
namespace {

// Every message the history holds now, oldest first.
std::vector<std::string> messages(const WebHistory& history) {
  // Message numbers run from oldest() up to but not including next(), so an empty history, where
  // the two are equal, gives an empty list. The texts are copied into strings of their own and
  // outlast later changes to the history.
  std::vector<std::string> out;
  for (std::uint64_t i = history.oldest(); i < history.next(); ++i) {
    out.emplace_back(history.at(i));
  }
  return out;
}

// The cases that hold control bytes or a NUL give their length, because a plain literal would end
// at the NUL. The last case is a surrogate half encoded as three bytes: it gives three replacement
// characters, one per byte, not one for the sequence.
TEST(WebJsonTest, StringsAreQuotedEscapedAndMadeUtf8) {
  struct Case {
    std::string text;
    std::string json;
  } cases[] = {
      {"", "\"\""},
      {"IP 10.0.0.1.53 > 10.0.0.2.9: UDP",
       "\"IP 10.0.0.1.53 > 10.0.0.2.9: UDP\""},
      {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
      {std::string("a\nb\tc\x01\x7f", 7),
       "\"a\\u000ab\\u0009c\\u0001\\u007f\""},
      {std::string("nul\0end", 7), "\"nul\\u0000end\""},
      {"caf\xc3\xa9 \xe2\x99\xaa", "\"caf\xc3\xa9 \xe2\x99\xaa\""},
      // Bytes that are not UTF-8 (a voice's name may hold anything): each
      // becomes U+FFFD, so the page's JSON reader never refuses a message.
      {"\xff\xfe", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xc3", "\"\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) {
    // The string starts afresh for each case, because appendJsonString adds to what is already
    // there.
    std::string out;
    appendJsonString(&out, c.text);
    EXPECT_EQ(out, c.json) << c.text;
  }
}

TEST(WebHistoryTest, KeepsTheNewestWithinItsCountAndBytes) {
  // Six messages of two bytes take 12 of the 64 bytes, so here the count of 4 decides: m0 and m1
  // go. Numbers are not reused, hence oldest 2 and next 6 rather than 0 and 4.
  WebHistory history(64, 4);
  for (int i = 0; i < 6; ++i) history.append("m" + std::to_string(i));
  EXPECT_EQ(history.oldest(), 2u);
  EXPECT_EQ(history.next(), 6u);
  EXPECT_EQ(messages(history),
            (std::vector<std::string>{"m2", "m3", "m4", "m5"}));

  // Bytes bind before the count does: messages in 64 bytes, one kept whole
  // where it does not fit before the ring's end by starting again at its
  // start, over the oldest.
  WebHistory bytes(64, 16);
  // a to d take 16 + 16 + 16 + 12 = 60 bytes. e needs 16 where 4 are left, so it goes to the
  // start, over a. f then follows e at byte 16, over b. The count limit of 16 is not reached, so
  // bytes alone decide what is dropped.
  const std::string a(16, 'a'), b(16, 'b'), c(16, 'c'), d(12, 'd'), e(16, 'e'),
      f(16, 'f');
  for (const std::string* m : {&a, &b, &c, &d, &e}) bytes.append(*m);
  EXPECT_EQ(messages(bytes), (std::vector<std::string>{b, c, d, e}));
  bytes.append(f);
  EXPECT_EQ(messages(bytes), (std::vector<std::string>{c, d, e, f}));
}

class WebStreamTest : public ::testing::Test {
 protected:
  // Two voices: number 0 on channel 0, and number 1 on the drum channel, 9, whose name has quotes
  // in it to exercise escaping and which is given no pan.
  WebStreamTest()
      : stream_("capture.pcap",
                {{"default", "flute", 0, false, "#0072b2", -20},
                 {"dns: \"lookups\"", "drums", 9, true, "#000000", {}}},
                clock_, false) {}

  // Pumps, then returns the messages added since the last call. seen_ is a position in the list of
  // kept messages, not a message number, so this works as long as the history has dropped nothing
  // during the test.
  std::vector<std::string> pumped() {
    stream_.pump();
    std::vector<std::string> all = messages(stream_.history());
    std::vector<std::string> fresh(all.begin() + seen_, all.end());
    seen_ = all.size();
    return fresh;
  }

  // The clock stands before the stream because members are constructed in the order they are
  // declared, and the stream's constructor is given the clock.
  RecordingClock clock_;
  WebStream stream_;
  std::size_t seen_ = 0;
};

TEST_F(WebStreamTest, MessagesPacketsAndTheirFatesBecomeMessagesInOrder) {
  // Past the counters' interval, so that they are told at the first pump.
  clock_.pause(300);
  // 0xC0 sets a program on channel 0, and 0xB0 with controller 10 sets that channel's pan. The
  // page gets the same bytes in decimal, 192 and 176.
  stream_.midi({0xC0, 73});
  stream_.midi({0xB0, 10, 44});
  std::vector<std::uint8_t> bytes(42, 0);
  // 42 bytes captured of a packet 60 long: different numbers, so that a mix-up of "cl" and "len"
  // would show.
  const Packet packet{bytes.data(), 42, 60, 1000000};
  struct Case {
    PacketFate fate;
    const char* name;
    const char* says;  // the end of its line
  } cases[] = {
      {PacketFate::kPlayed, "played", "  -> dns: C#3 (drums)"},
      {PacketFate::kFolded, "folded", "  -> dns: folded (drums)"},
      {PacketFate::kSilenced, "silenced", "  -> dns: silenced (drums)"},
      {PacketFate::kSkipped, "skipped", "  -> dns: skipped (drums)"}};
  // Note 49 is C#3 in the line: 49 = 4 * 12 + 1, the second note of octave 4 - 1.
  const int notes[] = {49};
  for (const Case& c : cases) {
    PlayerEvent event = PlayerEvent::ofPacket(packet, 1, "dns", 0, c.fate);
    event.sound = "drums";
    // Silenced and skipped packets carry no notes, so their lines must get by without one.
    if (c.fate == PacketFate::kPlayed || c.fate == PacketFate::kFolded) {
      event.notes = notes;
      event.notesTold = 1;
      event.noteCount = 1;
    }
    stream_.hear(event);
  }
  stream_.hear(PlayerEvent::ofFoldedNote(1));
  stream_.midi({0x99, 36, 100});
  stream_.midi({0x89, 36, 40});

  const std::vector<std::string> got = pumped();
  // Two MIDI messages, four packets, one folded note, two more MIDI messages and the counters make
  // ten.
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got[0], "{\"t\":\"m\",\"us\":300000,\"d\":[192,73]}");
  EXPECT_EQ(got[1], "{\"t\":\"m\",\"us\":300000,\"d\":[176,10,44]}");
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NE(got[2 + i].find(std::string("\"f\":\"") + cases[i].name + "\""),
              std::string::npos)
        << got[2 + i];
    // The closing quote and brace are part of the search, so the line must end with these words
    // and be the message's last field.
    EXPECT_NE(got[2 + i].find(std::string(cases[i].says) + "\"}"),
              std::string::npos)
        << got[2 + i];
    EXPECT_NE(got[2 + i].find("\"cl\":42,\"len\":60,\"v\":1,\"w\":1"),
              std::string::npos)
        << got[2 + i];
  }
  EXPECT_EQ(got[6], "{\"t\":\"fold\",\"v\":1}");
  EXPECT_EQ(got[7], "{\"t\":\"m\",\"us\":300000,\"d\":[153,36,100]}");
  // The counters follow the events, once their interval has passed.
  EXPECT_EQ(got[9].rfind("{\"t\":\"n\",\"packets\":4,\"played\":1,\"folded\":1,"
                         "\"silenced\":1,\"skipped\":1,\"notes\":1",
                         0),
            0u)
      << got[9];
}

TEST_F(WebStreamTest, APageArrivingMidRunHearsTheVoicesProgramsAndPlaces) {
  stream_.midi({0xC0, 73});
  stream_.midi({0xB0, 10, 44});
  stream_.midi({0xB9, 10, 100});
  // The pump comes first so that the hello text can reflect the programs and pans sent above.
  pumped();
  std::string hello;
  stream_.writeHello(&hello);
  EXPECT_NE(hello.find("\"title\":\"capture.pcap\""), std::string::npos);
  EXPECT_NE(hello.find("{\"name\":\"default\",\"instrument\":\"flute\","
                       "\"channel\":1,\"drums\":false,\"colour\":\"#0072b2\","
                       "\"pan\":-20}"),
            std::string::npos)
      << hello;
  EXPECT_NE(hello.find("{\"name\":\"dns: \\\"lookups\\\"\",\"instrument\":"
                       "\"drums\",\"channel\":10,\"drums\":true"),
            std::string::npos)
      << hello;
  // An array has one entry per MIDI channel, with -1 where nothing was sent. Its index counts from
  // 0, while a voice's "channel" above counts from 1.
  EXPECT_NE(hello.find("\"programs\":[73,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,"
                       "-1,-1,-1,-1]"),
            std::string::npos)
      << hello;
  EXPECT_NE(hello.find("\"pans\":[44,-1,-1,-1,-1,-1,-1,-1,-1,100,"),
            std::string::npos)
      << hello;
  EXPECT_NE(hello.find("\"ended\":false"), std::string::npos);
}

// A bed's moments and a beat's strikes say whose notes follow (so that the
// page draws and mutes them as their voice's), a bed's with its loudness and
// its line; a packet new to its voice says what was new.
TEST_F(WebStreamTest, BedsBeatsAndNewKeysAreToldWithTheirVoice) {
  // 45 and 52 are A2 and E3 in the lines expected below.
  const int notes[] = {45, 52};
  struct Case {
    PlayerEvent::Kind kind;
    int expression;
    const char* message;  // its start
    const char* line;     // the end of its line, or none
  } cases[] = {
      {PlayerEvent::Kind::kBedBegan, 64,
       "{\"t\":\"bed\",\"us\":0,\"v\":1,\"k\":\"began\",\"e\":64,",
       " -> dns: bed A2 E3 begins at 64\"}"},
      {PlayerEvent::Kind::kBedSwelled, 90,
       "{\"t\":\"bed\",\"us\":0,\"v\":1,\"k\":\"swelled\",\"e\":90,",
       " -> dns: bed A2 E3 at 90\"}"},
      {PlayerEvent::Kind::kBedEnded, 90,
       "{\"t\":\"bed\",\"us\":0,\"v\":1,\"k\":\"ended\",\"e\":90,",
       " -> dns: bed A2 E3 ends\"}"},
      {PlayerEvent::Kind::kBeat, -1, "{\"t\":\"beat\",\"us\":0,\"v\":1}",
       nullptr},
  };
  for (const Case& c : cases) {
    PlayerEvent event = PlayerEvent::ofMoment(c.kind, 1);
    event.voiceName = "dns";
    event.expression = c.expression;
    event.notes = notes;
    event.notesTold = 2;
    event.noteCount = 2;
    stream_.hear(event);
  }
  std::vector<std::uint8_t> bytes(42, 0);
  const Packet packet{bytes.data(), 42, 60, 1000000};
  PacketKey key;
  key.kind = KeyKind::kService;
  PlayerEvent fresh =
      PlayerEvent::ofPacket(packet, 1, "dns", 0, PacketFate::kPlayed);
  // The event holds the key's address, so the key is a local that lives to the end of the test.
  fresh.newKey = &key;
  stream_.hear(fresh);
  stream_.hear(PlayerEvent::ofPacket(packet, 1, "dns", 0, PacketFate::kPlayed));
  // Controller 11 is the channel's expression; status 0xB1 puts it at index 1 of the hello's
  // "expressions".
  stream_.midi({0xB1, 11, 77});

  const std::vector<std::string> got = pumped();
  // Four moments, two packets and one MIDI message; a counters message may add to them.
  ASSERT_GE(got.size(), 7u);
  for (std::size_t i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(got[i].rfind(c.message, 0), 0u) << got[i];
    if (c.line) {
      const std::string end = c.line;
      // Without this check a message shorter than the expected end would make the subtraction
      // below wrap.
      ASSERT_GE(got[i].size(), end.size());
      EXPECT_EQ(got[i].substr(got[i].size() - end.size()), end) << got[i];
    }
  }
  EXPECT_NE(got[4].find(",\"new\":\"service\"}"), std::string::npos) << got[4];
  // The second packet of the voice is told without a key, so its message must not have the field
  // at all.
  EXPECT_EQ(got[5].find("\"new\""), std::string::npos) << got[5];
  // A page that comes later sets the channel's loudness as it now is.
  std::string hello;
  stream_.writeHello(&hello);
  EXPECT_NE(hello.find("\"expressions\":[-1,77,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,"
                       "-1,-1,-1,-1]"),
            std::string::npos)
      << hello;
}

TEST_F(WebStreamTest, TheEndComesLastAfterTheLastCounters) {
  stream_.midi({0x90, 60, 100});
  // The clock has not moved, so the counters checked below come because of the end, not because
  // their interval passed.
  stream_.end();
  const std::vector<std::string> got = pumped();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[got.size() - 2].rfind("{\"t\":\"n\"", 0), 0u);
  EXPECT_EQ(got.back(), "{\"t\":\"end\"}");
  EXPECT_TRUE(stream_.ended());
  // A pump after the end adds neither a second end nor more counters.
  EXPECT_TRUE(pumped().empty());
}

TEST_F(WebStreamTest, EventsBeyondTheQueueAreLostAndCountedNotWaitedFor) {
  std::vector<std::uint8_t> bytes(1500, 0x45);
  const Packet packet{bytes.data(), 1500, 1500, 0};
  // One try for every 64 bytes of the queue, with no pump in between to make room, so some events
  // must find it full.
  const std::size_t tries = WebStream::kQueueBytes / 64;
  for (std::size_t i = 0; i < tries; ++i) {
    stream_.hear(
        PlayerEvent::ofPacket(packet, 0, "", 0x45, PacketFate::kPlayed));
  }
  stream_.pump();
  const WebCounters& counters = stream_.counters();
  EXPECT_GT(counters.lost, 0u);
  // An event is counted once, either as a packet or as lost, so the two add up to the number of
  // tries.
  EXPECT_EQ(counters.packets + counters.lost, tries);
}

}  // namespace
}  // namespace wiretune
