/*
 * Serves a run as a web page and tells at the end how the pages fared. The constructor turns the
 * output's argument into an address, draws a token, loads the page's files into memory and only
 * then starts the server, which reads from stream_. close() ends that stream and stops the server
 * but keeps both, because summary() still asks them for their counts. The helpers that can fail
 * return false with a reason and write their result only on success; the constructor turns that
 * reason into an OutputError.
 */
#include "output/web_output.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "base/random_bytes.h"
#include "output/voice_colours.h"

#ifndef WIRETUNE_WEB_DIRS
// A list of folders separated by colons, tried in order by loadPageFiles(); the build may define
// its own.
#define WIRETUNE_WEB_DIRS "/usr/share/wiretune/web"
#endif

namespace wiretune {
namespace {

// The page's files: the only names the server answers to besides the
// SoundFont, each with its media type. The page itself first.
struct PageFile {
  const char* name;
  const char* type;
};
constexpr char kHtml[] = "text/html; charset=utf-8";
constexpr char kScript[] = "text/javascript; charset=utf-8";
constexpr char kText[] = "text/plain; charset=utf-8";
// Each entry is required: a folder lacking one of these files is passed over as a whole, so a new
// entry must also be installed.
constexpr PageFile kPageFiles[] = {
    {"index.html", kHtml},
    {"page.css", "text/css; charset=utf-8"},
    {"page.js", kScript},
    {"stream.js", kScript},
    {"sound.js", kScript},
    {"roll.js", kScript},
    {"synth-worklet.js", kScript},
    // The synthesizer, from npm (see web/package.json).
    {"libfluidsynth.js", kScript},
    {"js-synthesizer.worklet.js", kScript},
    {"LICENSE.fluidsynth.txt", kText},
    {"LICENSE.js-synthesizer.txt", kText},
};
// No file of the page is larger; a larger one is not the page's.
constexpr std::uintmax_t kLargestFile = 8 * 1024 * 1024;

// General MIDI's percussion channel, 10 (9 counted from 0).
constexpr int kPercussionChannel = 9;

bool allDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

bool readWhole(const std::filesystem::path& path, std::string* body) {
  std::error_code error;
  // The error_code form reports a missing file without throwing, and the size is checked before
  // anything is read into memory.
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kLargestFile) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  body->assign(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
  return !in.bad();
}

std::vector<WebVoice> webVoices(const OutputContext& context) {
  // Colours depend on how many melodic and drum voices came before, so the whole list is gathered
  // first. A melodic, a drum and a melodic voice get #0072b2, #000000 and #e69f00. All three lists
  // share one index.
  std::vector<bool> drums;
  for (const VoiceTrack& voice : context.voices) {
    drums.push_back(voice.channel == kPercussionChannel);
  }
  const std::vector<const char*> colours = voiceColours(drums);
  std::vector<WebVoice> voices;
  for (std::size_t i = 0; i < context.voices.size(); ++i) {
    const VoiceTrack& track = context.voices[i];
    WebVoice voice;
    voice.name = track.name;
    voice.instrument = track.sound;
    voice.channel = track.channel;
    voice.drums = drums[i];
    voice.colour = colours[i];
    voice.pan = track.pan;
    voices.push_back(std::move(voice));
  }
  return voices;
}

std::string grouped(std::uint64_t value) {
  std::string digits = std::to_string(value);
  // Working from the right keeps the positions still to come valid: 1234567 becomes 1234,567, then
  // 1,234,567. Three digits or fewer get no comma.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

}  // namespace

// Takes three forms: a bare PORT, which keeps the default address of WebAddress, ADDR:PORT, and
// [ADDR]:PORT. So "[::1]:8080" gives the address "::1" and the port 8080. Port 0 is accepted.
bool parseWebAddress(const std::string& text, WebAddress* address,
                     std::string* error) {
  WebAddress parsed;
  std::string port = text;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() ||
        text[close + 1] != ':') {
      *error = "expected [ADDR]:PORT for an IPv6 address";
      return false;
    }
    parsed.address = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else if (const std::size_t colon = text.rfind(':');
             colon != std::string::npos) {
    parsed.address = text.substr(0, colon);
    port = text.substr(colon + 1);
    // The split was at the last colon, so a colon left in the address means IPv6 without brackets:
    // "::1" would otherwise be read as the address ":" and port 1.
    if (parsed.address.find(':') != std::string::npos) {
      *error = "an IPv6 address goes in brackets: [ADDR]:PORT";
      return false;
    }
  }
  if (parsed.address == "localhost") parsed.address = "127.0.0.1";
  // Catches ":8080" and "[]:8080". A bare port passes because of WebAddress's default, which
  // therefore must not be empty.
  if (parsed.address.empty()) {
    *error = "expected PORT or ADDR:PORT";
    return false;
  }
  // The length is tested before std::stoul, which would throw on a number too large for it; the
  // value test then refuses 65536 to 99999.
  if (!allDigits(port) || port.size() > 5 || std::stoul(port) > 65535) {
    *error = "port " + port + " is not from 0 to 65535";
    return false;
  }
  parsed.port = static_cast<std::uint16_t>(std::stoul(port));
  *address = std::move(parsed);
  return true;
}

bool drawWebToken(std::string* token, std::string* error) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  unsigned char bytes[16];
  if (!randomBytes(bytes, sizeof bytes, error)) return false;
  std::string text;
  // Six bits a character: 22 characters carry the 128 bits (the last one
  // two of them).
  std::uint32_t bits = 0;
  int held = 0;
  for (const unsigned char byte : bytes) {
    // Bits already used are not cleared: they move up and out of the 32, and the mask with 63
    // hides them. Three bytes make four characters, so the first 15 bytes make 20 and the last
    // byte one more, with two bits over.
    bits = (bits << 8) | byte;
    held += 8;
    while (held >= 6) {
      held -= 6;
      text.push_back(kAlphabet[(bits >> held) & 63]);
    }
  }
  // The two bits left are moved to the top of a group of six, so the last character is one of A,
  // Q, g and w.
  if (held > 0) text.push_back(kAlphabet[(bits << (6 - held)) & 63]);
  *token = std::move(text);
  return true;
}

bool loadPageFiles(const std::string& folders, std::vector<WebFile>* files,
                   std::string* error) {
  std::string missing;
  // One folder must hold the complete set, so files from two installations are never mixed.
  // Without a further colon, `end` is the text's length and start = end + 1 ends the loop.
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::filesystem::path folder = folders.substr(start, end - start);
    start = end + 1;
    std::vector<WebFile> found;
    for (const PageFile& file : kPageFiles) {
      WebFile each{file.name, file.type, ""};
      if (!readWhole(folder / file.name, &each.body)) {
        // Only the first file found missing is named, from the earliest folder tried.
        if (missing.empty()) missing = (folder / file.name).string();
        break;
      }
      found.push_back(std::move(each));
    }
    if (found.size() == std::size(kPageFiles)) {
      *files = std::move(found);
      return true;
    }
  }
  *error = "the page's files are missing (" + missing +
           "): scripts/install-deps installs what the build copies there";
  return false;
}

WebOutput::WebOutput(const std::string& where, const OutputContext& context)
    : stream_(context.title, webVoices(context), *context.clock,
              context.liveInput) {
  const auto failed = [&where](const std::string& why) {
    return OutputError("cannot serve the page on " + where + ": " + why);
  };
  WebAddress address;
  std::string error;
  if (!parseWebAddress(where, &address, &error)) throw failed(error);
  WebServerSettings settings;
  settings.address = address.address;
  settings.port = address.port;
  settings.names = context.webHosts;
  settings.soundFont = context.soundFont;
  if (!drawWebToken(&settings.token, &error)) {
    throw failed("no token: " + error);
  }
  if (!loadPageFiles(WIRETUNE_WEB_DIRS, &settings.files, &error)) {
    throw failed(error);
  }
  // Started last, once every setting is in place. The server is given stream_ itself, so the
  // stream has to outlive its use there.
  server_ = std::make_unique<WebServer>(std::move(settings), stream_);
}

WebOutput::~WebOutput() {
  // After close() this is a second stop(), which the server must therefore accept.
  if (server_) server_->stop();
}

bool WebOutput::close(std::string*) {
  if (closed_) return true;
  closed_ = true;
  // The stream ends while the server is still running, so that its end can still reach the pages.
  stream_.end();
  server_->stop();
  return true;
}

std::string WebOutput::summary() const {
  // At most this many pages are told one by one; the rest in one sum.
  constexpr std::size_t kPagesTold = 20;
  const std::vector<WebPageTally> pages = server_->pages();
  // The address is cut at its question mark, so the summary leaves out the query.
  std::string text =
      "web page " + server_->url().substr(0, server_->url().find('?')) + ": " +
      grouped(pages.size()) + (pages.size() == 1 ? " page" : " pages");
  std::uint64_t sent = 0;
  std::uint64_t lost = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // With 23 pages, 20 are listed and the other three are added up as "3 more".
    if (i < kPagesTold) {
      text += (i == 0 ? ": " : "; ") + pages[i].peer + " sent " +
              grouped(pages[i].sent) + ", lost " + grouped(pages[i].lost);
    } else {
      sent += pages[i].sent;
      lost += pages[i].lost;
    }
  }
  if (pages.size() > kPagesTold) {
    text += "; " + grouped(pages.size() - kPagesTold) + " more sent " +
            grouped(sent) + ", lost " + grouped(lost);
  }
  const std::uint64_t dropped = stream_.counters().lost;
  if (dropped > 0) {
    text += "; " + grouped(dropped) + " events lost before any page";
  }
  return text;
}

MadeOutput makeWebOutput(const std::string& where,
                         const OutputContext& context) {
  auto web = std::make_unique<WebOutput>(where, context);
  // The listener and both callbacks below use this plain pointer. Moving the unique_ptr into
  // made.sink leaves the object where it is, but they must not be used once the sink is destroyed.
  WebOutput* output = web.get();
  MadeOutput made;
  made.listener = output;
  made.description =
      "a page at " + output->url().substr(0, output->url().find('?'));
  made.notice = "listen in a browser: open " + output->url();
  made.listened = [output] { return output->streamsOpened() > 0; };
  made.waiting = "waiting for a page to listen: open " + output->url() +
                 " and press Listen (--web-now plays at once)";
  made.summary = [output] { return output->summary(); };
  made.sink = std::move(web);
  return made;
}

}  // namespace wiretune
