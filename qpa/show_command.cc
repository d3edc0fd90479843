/*
 * Implements `qpa show`. gather reads the file's two ends once and decodes the trailing data block
 * with the launcher's reader. For an accepted block, it also resolves the five text spans, judges
 * the runtime version and locates the payload and launcher, filling one Shown. writeText and
 * asJson only format that Shown, in the same field order. showArchive chooses between them, and
 * addShowCommand registers the subcommand, turning a block or version that is not accepted into
 * the kAnswerNo status.
 */
#include "qpa/show_command.h"

#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "archive/data_block_layout.h"
#include "archive/data_block_reader.h"
#include "archive/embedded_probe.h"
#include "archive/file_tail.h"
#include "archive/little_endian.h"
#include "archive/required_version.h"
#include "base/text_escapes.h"
#include "qpa/archive_file.h"

namespace {

// Keys in the order in which the text form shows them.
using json = nlohmann::ordered_json;

// The list's span as it lay in the block: its items joined again by the commas that split it.
std::string listSpan(const DataBlock& block) {
  // Items "a", "" and "b\0" give back "a,,b\0", the five bytes that the list's span held.
  std::string span;
  for (size_t i = 0; i < block.listItems.size(); ++i) {
    if (i > 0) span += layout::kListSeparator;
    span += block.listItems[i];
  }
  return span;
}

// One of the five texts: its slot's name, its span, and the bytes the span holds.
struct ShownText {
  std::string_view name;
  TextSpan span;
  std::string bytes;
};

// Everything show reports, each value worked out once; the text and the JSON form only format it.
struct Shown {
  std::string path;
  uint64_t size = 0;
  // This is absent when the file is shorter than the trailer field. Otherwise it holds the file's
  // last bytes read as a little-endian signed 32-bit value, whether or not a block is there.
  std::optional<int32_t> trailer;
  // Accepted by the reader, which is also when the launcher's probe counts the file as an
  // executable with its archive appended.
  bool accepted = false;
  // Why the block was not accepted, set either by the reader or by span resolution.
  std::string refusal;
  std::optional<std::string> runtimeVersion;  // the verdict, for an accepted block
  bool versionAccepted = false;
  // A refused block still yields its size, embeddedArchiveParam and tag; a malformed one nothing.
  bool blockRead = false;
  DataBlock block;
  // In the tests, a block saying 4096 inside a file whose trailer holds 8192 shows "unlike the
  // trailer".
  bool blockSizeMatchesTrailer = false;
  // Filled only for an accepted block, one entry per slot in slot order.
  std::vector<ShownText> texts;
  // Absent when the payload could not be located; partsError then says why.
  std::optional<ArchiveParts> parts;
  std::string partsError;
};

std::string versionVerdict(bool versionAccepted) {
  // Tests show "accepted, 7.14" and "refused: the launcher accepts 7.14 only".
  return versionAccepted ? "accepted, " + requiredVersionName()
                         : "refused: the launcher accepts " + requiredVersionName() + " only";
}

// Everything comes from one read of the file's two ends, so that a file that changes meanwhile
// shows one state of it, and a large one costs no more than a small one.
bool gather(const std::string& path, Shown* shown, std::string* err) {
  RegularFile file;
  FileEnds ends;
  // A failure to open or read is the only case where show fails outright; every refusal after this
  // is shown.
  if (!file.open(path, err) ||
      !readFileEnds(file, layout::kTrailerField.width, layout::kBlockSize, &ends, err)) {
    return false;
  }
  shown->path = path;
  shown->size = ends.size;
  if (ends.tail.size() >= layout::kTrailerField.width) {
    shown->trailer = static_cast<int32_t>(loadLE32(reinterpret_cast<const unsigned char*>(
        ends.tail.data() + ends.tail.size() - layout::kTrailerField.width)));
  }
  // On refusal, the reader may still have filled the block's leading fields, which are used below.
  shown->accepted = dataBlockAtEnd(path, ends.size, ends.tail, &shown->block, &shown->refusal);
  const DataBlock& b = shown->block;
  // A wrong tag still fills versionTag, so its fields are shown. A file too short, or with the
  // wrong trailer, leaves the tag empty and shows no block fields.
  shown->blockRead = shown->accepted || !b.versionTag.empty();
  // Only a present trailer can match.
  shown->blockSizeMatchesTrailer = shown->trailer && *shown->trailer == b.blockSize;
  if (!shown->accepted) return true;
  // Span resolution works on the raw bytes at the start of the tail.
  const auto* block = reinterpret_cast<const unsigned char*>(ends.tail.data());
  TextSpans spans;
  std::string why;
  if (!resolveTextSpans(block, &spans, &why)) {
    // A block whose spans cannot be resolved is shown as refused, with no texts, version or
    // payload.
    shown->accepted = false;
    shown->refusal = why;
    return true;
  }
  for (int slot = 0; slot < layout::kTextSlotCount; ++slot) {
    // A slot for which slotText gives no string shows the list rejoined by listSpan, so its bytes
    // match its span.
    const std::string* text = slotText(b, static_cast<layout::TextSlot>(slot));
    shown->texts.push_back({layout::kTextSlotNames[slot], spans[slot], text ? *text : listSpan(b)});
  }
  shown->versionAccepted = isRequiredVersion(b);
  shown->runtimeVersion = versionVerdict(shown->versionAccepted);
  ArchiveParts parts;
  // A payload that cannot be located is shown through partsError. Only a failure in locateLauncher
  // makes show fail.
  if (locateArchiveParts(ends.size, ends.head, b, &parts, &shown->partsError)) {
    if (!locateLauncher(file, &parts, err)) return false;
    shown->parts = parts;
  }
  return true;
}

// A text in quotes, escaped, with a run of NUL bytes at its end (the padding of a fixed-width
// field, or of a span) counted rather than spelled out.
std::string quoted(const std::string& text) {
  // "7\0\0\0" gives "\"7\" + 3 NUL". An all-NUL text gives "\"\"" followed by its count, and an
  // empty text gives just "\"\"".
  size_t end = text.find_last_not_of('\0');
  end = end == std::string::npos ? 0 : end + 1;
  std::string shown = quoteText(std::string_view(text).substr(0, end));
  if (end < text.size()) shown += " + " + std::to_string(text.size() - end) + " NUL";
  return shown;
}

void writeText(const Shown& s, std::ostream& out) {
  out << "file: " << escapeText(s.path) << "\n";
  out << "size: " << s.size << " bytes\n";
  out << "trailer: "
      << (s.trailer ? std::to_string(*s.trailer) : "none: the file is shorter than 4 bytes")
      << "\n";
  out << "launcher's probe: "
      << (s.accepted ? "counts as an appended archive" : "does not count as an appended archive")
      << "\n";
  out << "data block: " << (s.accepted ? "accepted" : "not accepted: " + escapeText(s.refusal))
      << "\n";
  if (s.runtimeVersion) out << "runtime version: " << *s.runtimeVersion << "\n";
  // A file whose block was not read at all gets no block fields.
  if (!s.blockRead) return;
  const DataBlock& b = s.block;
  out << "blockSize: " << b.blockSize
      << (s.blockSizeMatchesTrailer ? ", as the trailer" : ", unlike the trailer") << "\n";
  out << "embeddedArchiveParam: " << b.embeddedArchiveParam << "\n";
  out << "versionTag: " << quoted(b.versionTag) << "\n";
  // A refused block shows only blockSize, embeddedArchiveParam and versionTag.
  if (!s.accepted) return;
  out << "majorVersion: " << quoted(b.majorVersion) << "\n";
  out << "minorVersion: " << quoted(b.minorVersion) << "\n";
  out << "updaterVersion: " << quoted(b.updaterVersion) << "\n";
  out << "uuid: " << quoted(b.uuid) << "\n";
  out << "mainIntParam: " << b.mainIntParam << "\n";
  for (const ShownText& text : s.texts) {
    out << text.name << ": ";
    if (!text.span.present) {
      out << "absent\n";
      continue;
    }
    // Span ends are exclusive: offset 8180 to 8188 is 8 bytes.
    size_t size = text.span.end - text.span.offset;
    out << size << (size == 1 ? " byte" : " bytes") << " from offset " << text.span.offset << " to "
        << text.span.end << ": " << quoted(text.bytes) << "\n";
  }
  out << "listItems:";
  if (b.listItems.empty()) out << " none";
  for (size_t i = 0; i < b.listItems.size(); ++i) {
    out << (i == 0 ? " " : ", ") << quoted(b.listItems[i]);
  }
  out << "\n";
  if (!s.parts) {
    out << "payload: not located: " << s.partsError << "\n";
  } else if (s.parts->executable) {
    out << "payload: " << s.parts->payloadSize << " bytes at offset " << s.parts->payloadOffset
        << ", after an executable of " << s.parts->launcherSize << " bytes";
    // The zero bytes between the executable's end and the payload. An executable of 100 bytes with
    // its payload at 100 has none.
    uint64_t gap = s.parts->payloadOffset - s.parts->launcherSize;
    if (gap > 0) {
      out << " and a gap of " << gap << " zero bytes from offset " << s.parts->launcherSize;
    }
    out << "\n";
  } else {
    out << "payload: " << s.parts->payloadSize << " bytes at offset 0\n";
  }
}

json asJson(const Shown& s) {
  json doc;
  doc["file"] = escapeText(s.path);
  doc["size"] = s.size;
  doc["trailer"] = s.trailer ? json(*s.trailer) : json(nullptr);
  // Both keys carry the same value, mirroring the text form's probe and data block lines.
  doc["appendedArchive"] = s.accepted;
  doc["accepted"] = s.accepted;
  if (!s.accepted) doc["reason"] = escapeText(s.refusal);
  if (s.runtimeVersion) doc["runtimeVersion"] = *s.runtimeVersion;
  // A block that was never read is null, as for a file shorter than a block.
  if (!s.blockRead) {
    doc["block"] = nullptr;
    return doc;
  }
  const DataBlock& b = s.block;
  json block;
  block["blockSize"] = b.blockSize;
  block["blockSizeMatchesTrailer"] = s.blockSizeMatchesTrailer;
  block["embeddedArchiveParam"] = b.embeddedArchiveParam;
  block["versionTag"] = escapeText(b.versionTag);
  if (s.accepted) {
    block["majorVersion"] = escapeText(b.majorVersion);
    block["minorVersion"] = escapeText(b.minorVersion);
    block["updaterVersion"] = escapeText(b.updaterVersion);
    block["uuid"] = escapeText(b.uuid);
    block["mainIntParam"] = b.mainIntParam;
    json texts = json::object();
    for (const ShownText& text : s.texts) {
      std::string name(text.name);
      if (!text.span.present) {
        texts[name] = nullptr;
        continue;
      }
      texts[name] = {{"offset", text.span.offset},
                     {"end", text.span.end},
                     {"size", text.span.end - text.span.offset},
                     {"text", escapeText(text.bytes)}};
    }
    block["texts"] = texts;
    json items = json::array();
    for (const std::string& item : b.listItems) items.push_back(escapeText(item));
    block["listItems"] = items;
  }
  doc["block"] = block;
  // Only an accepted block gets a payload key; a refused one ends with its block fields.
  if (!s.accepted) return doc;
  if (s.parts) {
    doc["payload"] = {{"offset", s.parts->payloadOffset},
                      {"size", s.parts->payloadSize},
                      {"afterExecutable", s.parts->executable},
                      {"executableSize", s.parts->launcherSize},
                      {"gap", s.parts->payloadOffset - s.parts->launcherSize}};
  } else {
    doc["payload"] = nullptr;
    doc["payloadError"] = s.partsError;
  }
  return doc;
}

}  // namespace

bool showArchive(const ShowRequest& request, std::ostream& out, bool* accepted, std::string* err) {
  Shown shown;
  if (!gather(request.path, &shown, err)) return false;
  if (request.json) {
    // dump(2) indents by two spaces, and the newline ends the document.
    out << asJson(shown).dump(2) << "\n";
  } else {
    writeText(shown, out);
  }
  out.flush();
  *accepted = shown.accepted && shown.versionAccepted;
  return true;
}

Command addShowCommand(CLI::App* app) {
  // Shared with the run callback, which only runs after parsing has filled it.
  auto request = std::make_shared<ShowRequest>();
  CLI::App* show = app->add_subcommand(
      "show", "Show every field of a file's data block as the launcher's reader yields it.");
  show->footer(
      "FILE is an archive or an executable with an archive appended. Texts are shown escaped "
      "(\\n, \\t, \\\\, \\xHH for any other byte outside printable ASCII), as qpa pack takes "
      "them; a run of NUL bytes at a text's end is counted. Each text's offset slot and span "
      "are given in block offsets. The payload of an executable (a file that starts with an ELF "
      "header and whose embeddedArchiveParam is not 0) begins at embeddedArchiveParam, otherwise "
      "at 0; zero bytes between the end of the executable's ELF image and an aligned payload "
      "are shown as the gap. Exit status 0 when the launcher accepts the block and its runtime "
      "version, 2 when "
      "it does not (the reason is shown), 1 when the file cannot be read.");
  show->add_option("FILE", request->path, "The archive or executable")->required();
  show->add_flag("--json", request->json, "Print one JSON document");
  // A read failure returns false, which qpa_main reports with status 1. A readable file that is
  // not accepted sets kAnswerNo.
  return Command{show, [request](int* status, std::string* err) {
                   bool accepted = false;
                   if (!showArchive(*request, std::cout, &accepted, err)) return false;
                   if (!accepted) *status = kAnswerNo;
                   return true;
                 }};
}
