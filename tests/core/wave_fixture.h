// Small WAVE files built in the tests, a scratch folder, and a scripted host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "core/law/gain_law.h"
#include "core/run/host.h"
#include "platform/syscalls.h"

namespace tarnwell::testing_support {

std::string Le16(uint16_t value);
std::string Le32(uint32_t value);
// "RIFF", the size, "WAVE", then the chunks.
std::string Riff(const std::string& chunks, uint32_t size = 0x7FFFFFF0);
// A chunk with its true size; an odd body gets its pad byte unless told not to.
std::string Chunk(std::string_view id, const std::string& body, bool pad = true);
// A chunk header claiming `size`, followed by `body` as it is.
std::string ChunkClaiming(std::string_view id, uint32_t size, const std::string& body);
// A format body: tag, channels, rate, then the rest of a 16-byte body.
std::string FmtBody(uint16_t tag = 1, uint16_t channels = 2, uint32_t rate = 44100,
                    uint16_t bits = 16);
std::string Samples(const std::vector<int>& values);
// `windows` level windows of 10 ms at 44.1 kHz, every stereo frame the same.
std::string Steady(size_t windows, int left, int right);
// Every 16-bit sample value, 0 to 65535 as unsigned words, little-endian.
std::vector<unsigned char> EverySixteenBitValue();
// `count` samples of a loud, varied waveform.
std::string LoudSamples(size_t count, uint32_t seed = 1);
// `body` with every whole sample mapped through the law; a lone last byte kept.
std::string Mapped(const std::string& body, const GainLaw& law);
GainLaw LawAt(double n);

// N read as a host reads it: into `law`, a refusal reported to `host` and
// returned.
Reason ReadLawAsHost(GainLaw& law, std::string_view text, RunHost& host);

// The same at the point the run asks for its law, as the window reads its
// field.
class TextLaw : public LawSource {
 public:
  TextLaw(GainLaw& law, std::string_view text, RunHost& host)
      : law_(law), text_(text), host_(host) {}
  Reason TakeLaw(GainLaw& law) override;

 private:
  GainLaw& law_;
  std::string text_;
  RunHost& host_;
};

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string Path(std::string_view name) const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
bool PathExists(const std::string& path);
// The names in `folder`, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& folder);
// The sizes of the results `pid` is writing in `folder` (the absolute path of
// the folder, without its last '/'), before they take their names.
std::vector<off_t> ResultSizes(pid_t pid, const std::string& folder);
// The largest result this process is writing in `folder`, or -1 for none.
off_t ResultSoFar(const std::string& folder);
// Waits until `count` of them hold `size` bytes or more; with `exact`, true
// only when every one holds `size` bytes then.
bool WaitForResults(pid_t pid, const std::string& folder, size_t count, off_t size, bool exact);

// Records where in its file each write ended, while it lives.
class RecordedWrites {
 public:
  RecordedWrites();
  ~RecordedWrites();
  RecordedWrites(const RecordedWrites&) = delete;
  RecordedWrites& operator=(const RecordedWrites&) = delete;
  const std::vector<int64_t>& ends() const { return ends_; }

 private:
  static ssize_t Write(int fd, const void* buf, size_t count);
  static inline std::vector<int64_t> ends_;
  platform::SystemCalls previous_;
};

// The names a scripted host records for what a run reports as values:
// "Reason::kWrite", "Question::kReplaceDestination", "RunStep::kConverting"
// ("" for RunStep::kNone, a step that names nothing).
std::string Said(Reason reason);
std::string Said(Question question);
std::string Said(RunStep step);

// Records what a run does with its host, in order, and answers from a script.
class ScriptedHost : public RunHost {
 public:
  void ShowWarning(std::string_view text) override;
  bool AskOkCancel(std::string_view text) override;
  void ShowMessage(std::string_view text) override;
  void Report(const Outcome& outcome) override;
  bool Ask(Question question) override;
  void ShowProgress() override;
  void CloseProgress() override;
  void ShowStep(RunStep step) override;
  void SetBarPosition(int position) override;
  int BarPosition() const override { return bar_; }
  void SetPercentText(std::string_view text) override;
  void RefreshBar() override {}
  void RefreshStatus() override {}
  void RefreshDialog() override {}
  void ProcessMessages() override;
  void ClearCancel() override { cancel_ = false; }
  bool CancelRequested() const override { return cancel_; }
  bool StepsFreely() const override { return stepsFreely; }
  bool ReplacesSource() const override { return replacesSource; }
  void SourceEndedEarly(uint64_t missingBytes) override { missing.push_back(missingBytes); }
  void SourceChanged(bool leftAsItWas) override { changes.push_back(leftAsItWas); }
  void DataSizeBeyondRiff(uint64_t size) override { beyondRiff.push_back(size); }

  // Script.
  bool stepsFreely = false;     // as the terminal: file steps, overview read ahead
  bool replacesSource = false;  // a conversion in place
  bool answerOk = true;
  int cancelAfterBlock = -1;              // presses Cancel during that pump
  std::function<void(int block)> onPump;  // runs inside each pump

  // Record.
  // Every call, as "kind:text" ("report:", "question:" and "status:" with
  // the name Said gives).
  std::vector<std::string> events;
  std::vector<std::string> boxes;     // reports and questions (Said), in order
  std::vector<std::string> statuses;  // the steps shown (Said), in order
  std::vector<int> bars;              // bar positions set, in order
  std::vector<std::string> percents;  // percentage texts, in order
  std::vector<uint64_t> missing;      // SourceEndedEarly
  std::vector<bool> changes;          // SourceChanged
  std::vector<uint64_t> beyondRiff;   // DataSizeBeyondRiff
  bool visible = false;
  int pumps = 0;

 private:
  int bar_ = 0;
  bool cancel_ = false;
};

}  // namespace tarnwell::testing_support
