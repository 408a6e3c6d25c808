// What the long commands need of the program around them: message boxes, the
// progress display, the message pump and the Cancel flag. The window program
// and the command line each realise it; tests script it. A run reports how
// it ended, its steps and its questions as values, which each host words.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/law/gain_law.h"
#include "core/run/outcome.h"

namespace tarnwell {

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Modal warning box titled "警告" with the single button "はい(&Y)".
  virtual void ShowWarning(std::string_view text) = 0;
  // Modal warning box with "OK" and "キャンセル"; true for OK.
  virtual bool AskOkCancel(std::string_view text) = 0;
  // Plain modal box titled "Tarnwell" with one "OK" button.
  virtual void ShowMessage(std::string_view text) = 0;
};

// The steps of a run the progress display names, as they come.
enum class RunStep {
  kNone,         // a run that names no step (a level overview's start)
  kHeaderFound,  // the RIFF (or other container's) header was read
  kFormatFound,  // a format chunk was read
  kSkipping,     // passing over a chunk that holds no samples
  kConverting,   // a body of samples is mapped (or scanned)
  kMeasuring,    // the loudness measurement runs
};

// What a run may ask before it goes on.
enum class Question {
  kReplaceDestination,  // the destination exists: replace it?
};

// Where a conversion takes its law, once the source shows a RIFF header: the
// window reads N from its field there (and shows why it refuses one);
// tarnwell-cli has checked it before anything was opened.
class LawSource {
 public:
  virtual ~LawSource() = default;
  // The law to map with in `law`, or why N was refused (its refusal already
  // told).
  virtual Reason TakeLaw(GainLaw& law) = 0;
};

// A law checked before the run.
class CheckedLaw : public LawSource {
 public:
  explicit CheckedLaw(const GainLaw& law) : law_(law) {}
  Reason TakeLaw(GainLaw& law) override {
    law = law_;
    return Reason::kNone;
  }

 private:
  const GainLaw& law_;
};

class ProgressDisplay {
 public:
  virtual ~ProgressDisplay() = default;
  virtual void ShowProgress() = 0;   // modeless
  virtual void CloseProgress() = 0;  // hides it
  virtual void ShowStep(RunStep step) = 0;
  virtual void SetBarPosition(int position) = 0;  // 0..100
  virtual int BarPosition() const = 0;
  virtual void SetPercentText(std::string_view text) = 0;
  virtual void RefreshBar() = 0;
  virtual void RefreshStatus() = 0;
  virtual void RefreshDialog() = 0;
};

class RunHost : public MessageBoxes, public ProgressDisplay {
 public:
  // A run stopped for `outcome.reason`: the host says so in its own words.
  virtual void Report(const Outcome& outcome) = 0;
  // True to go on.
  virtual bool Ask(Question question) = 0;
  // Lets pending input run; the Cancel button's handler among it.
  virtual void ProcessMessages() = 0;
  virtual void ClearCancel() = 0;
  virtual bool CancelRequested() const = 0;
  // The window keeps its steps: 64 KiB blocks counted from the start of each
  // data body, and the level overview's blocks of 37 windows. A host with no
  // window to keep in step may return true: the conversion then reads and
  // writes at the file's own 64 KiB boundaries, which file systems copy
  // fastest, and the overview reads four times as much per step. The results
  // are the same.
  virtual bool StepsFreely() const { return false; }
  // The window's Cancel makes the part written the destination; a host may
  // instead leave the destination as it was before the run.
  virtual bool KeepsPartOnCancel() const { return true; }
  // A replaced destination is always synced before it takes the old file's
  // place; a host may ask for new files to be synced as well.
  virtual bool SyncsNewFiles() const { return false; }
  // A conversion in place: the destination may be the source the run reads,
  // whose result takes its name only when whole. The window never does so.
  virtual bool ReplacesSource() const { return false; }
  // The source ended `missingBytes` before the end its data chunk states;
  // what it had was converted. The window says nothing of it.
  virtual void SourceEndedEarly(uint64_t /*missingBytes*/) {}
  // The source's size or modification time at the end of the run differ
  // from those at its start: another program wrote it meanwhile. With
  // `leftAsItWas` a conversion in place did not replace it by its result.
  virtual void SourceChanged(bool /*leftAsItWas*/) {}
  // A RIFF "data" chunk whose 32-bit size (FF FF FF FF, or its true size
  // modulo 2^32) cannot state it was read to the end of the file, `size`
  // bytes.
  virtual void DataSizeBeyondRiff(uint64_t /*size*/) {}
};

}  // namespace tarnwell
