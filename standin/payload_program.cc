// The payload program's parser and interpreter; standin/README.md gives the line format.
#include "standin/payload_program.h"

#include <charconv>
#include <system_error>
#include <thread>

#include "base/text_escapes.h"

namespace {

using Kind = PayloadCommand::Kind;

// The status of an invalid line or of a thread that cannot start.
constexpr int kFailureStatus = 70;
// The bytes of each thread line, its newline included.
constexpr size_t kThreadLineSize = 64;

bool isBlank(std::string_view line) {
  // A carriage return counts as blank, so CRLF payloads skip empty lines.
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

bool parseNumber(std::string_view text, int64_t min, int64_t max, int64_t* value) {
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, *value);
  // Rejects trailing text, so "12x" and "3 " fail. from_chars takes no leading '+' or whitespace.
  // The range is checked after the parse.
  return ec == std::errc() && at == end && !text.empty() && *value >= min && *value <= max;
}

PayloadCommand parseLine(std::string_view line) {
  PayloadCommand invalid{Kind::kInvalid, std::string(line)};
  size_t space = line.find(' ');
  // The command word runs up to the first space. |rest| is everything after it, which may itself
  // be empty.
  std::string_view word = line.substr(0, space);
  bool hasRest = space != std::string_view::npos;
  std::string_view rest = hasRest ? line.substr(space + 1) : std::string_view();
  if (word == "out" || word == "err") {
    PayloadCommand command{word == "out" ? Kind::kOut : Kind::kErr};
    std::string why;  // a bad escape makes the line one that the program does not know
    return unescapeText(rest, &command.text, &why) ? command : invalid;
  }
  if (word == "args" && !hasRest) return {Kind::kArgs};
  if (word == "params" && !hasRest) return {Kind::kParams};
  // The kind is set before validation, and any word other than exit or threads ends at |invalid|.
  // "exit" with no number falls through to the threads test and is invalid.
  PayloadCommand command{word == "exit" ? Kind::kExit : Kind::kThreads};
  if (word == "exit" && hasRest && parseNumber(rest, INT32_MIN, INT32_MAX, &command.first)) {
    return command;
  }
  size_t split = rest.find(' ');
  // "threads 4 100" gives first 4 and second 100. The bounds 1..64 and 0..100000 keep threadLine's
  // prefix shorter than 63 bytes.
  if (word == "threads" && split != std::string_view::npos &&
      parseNumber(rest.substr(0, split), 1, 64, &command.first) &&
      parseNumber(rest.substr(split + 1), 0, 100000, &command.second)) {
    return command;
  }
  return invalid;
}

std::string threadLine(const char* stream, int64_t thread, int64_t line) {
  std::string text =
      std::string(stream) + " T" + std::to_string(thread) + " L" + std::to_string(line) + " ";
  // Pads to 63 bytes before the newline. "out T3 L12 " is 11 bytes, so 52 'x' follow.
  text.append(kThreadLineSize - 1 - text.size(), 'x');
  return text + "\n";
}

void writeThreadLines(const PayloadContext& context, int64_t thread, int64_t count) {
  // Each iteration writes an out line and then an err line. The handlers are called from several
  // threads at once.
  for (int64_t i = 0; i < count; ++i) {
    context.output(threadLine("out", thread, i).c_str());
    context.error(threadLine("err", thread, i).c_str());
  }
}

bool runThreads(const PayloadContext& context, int64_t threadCount, int64_t lineCount) {
  std::vector<std::thread> threads;
  std::string failure;
  try {
    for (int64_t t = 0; t < threadCount; ++t) {
      threads.emplace_back(writeThreadLines, std::cref(context), t, lineCount);
    }
  } catch (const std::system_error& e) {
    failure = e.what();
  }
  // Threads started before a failed start are still joined, because destroying a joinable
  // std::thread terminates the process.
  for (std::thread& thread : threads) thread.join();
  if (failure.empty()) return true;
  context.error(("standin: cannot start a thread: " + failure + "\n").c_str());
  return false;
}

void writeArgs(const PayloadContext& context) {
  context.output(("argc=" + std::to_string(context.argc) + "\n").c_str());
  // Stops at whichever comes first: argc, a null argv, or a null entry.
  for (int i = 0; context.argv && i < context.argc && context.argv[i]; ++i) {
    context.output(("argv[" + std::to_string(i) + "]=" + context.argv[i] + "\n").c_str());
  }
}

}  // namespace

std::vector<PayloadCommand> parsePayloadProgram(std::string_view bytes) {
  std::vector<PayloadCommand> program;
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    // A last line without a newline is still parsed.
    bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    // '#' counts as a comment only in the first column, so "  # note" becomes kInvalid.
    if (isBlank(line) || line[0] == '#') continue;
    program.push_back(parseLine(line));
  }
  return program;
}

int runPayloadProgram(const std::vector<PayloadCommand>& program, const PayloadContext& context) {
  for (const PayloadCommand& command : program) {
    switch (command.kind) {
      // The text is written as decoded, with no newline added.
      case Kind::kOut:
        context.output(command.text.c_str());
        break;
      case Kind::kErr:
        context.error(command.text.c_str());
        break;
      case Kind::kArgs:
        writeArgs(context);
        break;
      case Kind::kParams:
        for (const std::string& line : context.params) context.output(line.c_str());
        break;
      // Stops at once, so commands after it never run.
      case Kind::kExit:
        return static_cast<int>(command.first);
      case Kind::kThreads:
        if (!runThreads(context, command.first, command.second)) return kFailureStatus;
        break;
      case Kind::kInvalid:
        // The line is reported as written, and the run stops.
        context.error(("standin: unknown payload command: " + command.text + "\n").c_str());
        return kFailureStatus;
    }
  }
  return 0;
}
