// The window words what a run reports as values: each reason a run stopped
// its designed box, each step its status line, the overwrite question its
// designed text.
#include "progress/designed_texts.h"

#include <QLabel>

#include <gtest/gtest.h>

#include "gui_helpers.h"
#include "progress/calc_form.h"
#include "progress/run_host.h"

namespace {

using tarnwell::Outcome;
using tarnwell::Question;
using tarnwell::Reason;
using tarnwell::RunStep;
using tarnwell::testing_support::BoxCall;
using tarnwell::testing_support::BoxKind;
using tarnwell::testing_support::ScriptedBoxes;

// Drives a DialogRunHost against a real progress form and scripted boxes, so a test can read back
// which box was asked for and what the status label shows.
class DesignedTextsTest : public ::testing::Test {
 protected:
  TCalcForm form;
  ScriptedBoxes boxes;
  // Declared last because it is built from form and boxes; members are destroyed in reverse order,
  // so both also outlive it.
  tarnwell::ui::DialogRunHost host{form, boxes};
};

TEST_F(DesignedTextsTest, EachReasonShowsItsDesignedBox) {
  struct Row {
    Reason reason;
    BoxKind kind;
    const char* text;
  };
  const Row rows[] = {
      {Reason::kNotANumber, BoxKind::kMessage, "増幅率に正しい数値を入れて下さい。\n"},
      {Reason::kOutOfRange, BoxKind::kMessage, "増幅率の範囲は、12.5～3200です。\n"},
      {Reason::kSourceOpen, BoxKind::kWarning,
       "変換元ファイルが開けませんでした\n（拡張子まで指定してください）\n"},
      {Reason::kDestinationOpen, BoxKind::kWarning,
       "変換先ファイルのオープンに失敗しました\n処理を中止します\n"},
      {Reason::kRead, BoxKind::kWarning,
       "変換元ファイルの読み込みに失敗しました\n処理を中止します\n"},
      {Reason::kWrite, BoxKind::kWarning,
       "変換先ファイルへの書き込みに失敗しました\n処理を中止します\n"},
      {Reason::kNotRiff, BoxKind::kWarning,
       "wave file ではありません。\n(RIFF not found) \n処理を中止します\n"},
      {Reason::kBadHeader, BoxKind::kWarning, "ファイルサイズ異常\n処理を中止します\n"},
      {Reason::kShape, BoxKind::kMessage, "not standard format\n "},
  };
  for (const Row& row : rows) {
    // The comparison below covers the whole list of calls, so leftovers from the previous row
    // would fail it. It also catches a second box for one reason.
    boxes.calls.clear();
    Outcome outcome = Outcome::Failed(row.reason);
    outcome.error = 5;  // the window's boxes never name the system's reason
    host.Report(outcome);
    EXPECT_EQ(boxes.calls, (std::vector<BoxCall>{{row.kind, row.text, false}}))
        << "reason " << static_cast<int>(row.reason);
  }
  // A failed outcome that carries no reason must stay silent.
  boxes.calls.clear();
  host.Report(Outcome::Failed(Reason::kNone));
  EXPECT_TRUE(boxes.calls.empty());
}

TEST_F(DesignedTextsTest, EachStepShowsItsDesignedStatus) {
  struct Row {
    RunStep step;
    const char* text;
  };
  const Row rows[] = {
      {RunStep::kHeaderFound, "RIFF File found"},
      {RunStep::kFormatFound, "fmt structure found"},
      {RunStep::kSkipping, "データスキップ中"},
      {RunStep::kConverting, "データ変換中"},
      {RunStep::kMeasuring, "測定中"},
      {RunStep::kNone, ""},
  };
  for (const Row& row : rows) {
    // Puts in a text that no row expects. Without it, the kNone row could pass on a label that was
    // already empty, though ShowStep had written nothing.
    form.SetStatusText("　　");
    host.ShowStep(row.step);
    EXPECT_EQ(form.Label2->text(), QString::fromUtf8(row.text))
        << "step " << static_cast<int>(row.step);
  }
  // Steps go to the status label alone and never open a box.
  EXPECT_TRUE(boxes.calls.empty());
}

TEST_F(DesignedTextsTest, OverwriteQuestionAsksInItsDesignedWordsAndTakesTheAnswer) {
  // Trying both answers rules out a host that returns a fixed value. The question's wording must
  // be the same either way.
  for (const bool ok : {true, false}) {
    boxes.calls.clear();
    boxes.answerOk = ok;
    EXPECT_EQ(host.Ask(Question::kReplaceDestination), ok);
    EXPECT_EQ(
        boxes.calls,
        (std::vector<BoxCall>{
            {BoxKind::kQuestion, "変換先と同名のファイルが存在します。上書きしますか？", false}}));
  }
}

}  // namespace
