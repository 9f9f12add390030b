// The console: every line goes to standard output and ends with CR LF.
#pragma once

#include <string>
#include <string_view>

namespace gifengine::platform {

class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void Write(std::string_view text) = 0;
  // Writes the text followed by CR LF, in one Write (one write to a
  // terminal or pipe per line).
  void WriteLine(std::string_view text = {});
};

// Standard output, unbuffered beyond the C library's own buffering.
class ConsoleSink : public TextSink {
 public:
  void Write(std::string_view text) override;
};

// Collects the text in memory (tests).
class StringSink : public TextSink {
 public:
  void Write(std::string_view text) override { text_.append(text); }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace gifengine::platform
