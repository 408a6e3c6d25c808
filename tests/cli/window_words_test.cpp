// tarnwell-cli words what a run reports as values with the window's texts
// (printed as they stand by --window-texts, translated on the bar): each
// reason its box's text, each step its status, the question its text.
#include <gtest/gtest.h>

#include <string>

#include "cli/outcome_words.h"

namespace tarnwell::cli {
namespace {

TEST(WindowWords, EachReasonHasItsBoxText) {
  const std::pair<Reason, const char*> rows[] = {
      {Reason::kNotANumber, "増幅率に正しい数値を入れて下さい。\n"},
      {Reason::kOutOfRange, "増幅率の範囲は、12.5～3200です。\n"},
      {Reason::kSourceOpen, "変換元ファイルが開けませんでした\n（拡張子まで指定してください）\n"},
      {Reason::kDestinationOpen, "変換先ファイルのオープンに失敗しました\n処理を中止します\n"},
      {Reason::kRead, "変換元ファイルの読み込みに失敗しました\n処理を中止します\n"},
      {Reason::kWrite, "変換先ファイルへの書き込みに失敗しました\n処理を中止します\n"},
      {Reason::kNotRiff, "wave file ではありません。\n(RIFF not found) \n処理を中止します\n"},
      {Reason::kBadHeader, "ファイルサイズ異常\n処理を中止します\n"},
      {Reason::kShape, "not standard format\n "},
  };
  for (const auto& [reason, text] : rows)
    EXPECT_EQ(std::string(WindowBoxText(reason)), text) << "reason " << static_cast<int>(reason);
  EXPECT_EQ(WindowBoxText(Reason::kNone), nullptr);
}

TEST(WindowWords, EachStepHasItsStatusAndTheQuestionItsText) {
  const std::pair<RunStep, const char*> rows[] = {
      {RunStep::kHeaderFound, "RIFF File found"},
      {RunStep::kFormatFound, "fmt structure found"},
      {RunStep::kSkipping, "データスキップ中"},
      {RunStep::kConverting, "データ変換中"},
      {RunStep::kMeasuring, "測定中"},
      {RunStep::kNone, ""},
  };
  for (const auto& [step, text] : rows)
    EXPECT_EQ(std::string(WindowStepText(step)), text) << "step " << static_cast<int>(step);
  EXPECT_EQ(std::string(WindowQuestionText(Question::kReplaceDestination)),
            "変換先と同名のファイルが存在します。上書きしますか？");
}

}  // namespace
}  // namespace tarnwell::cli
