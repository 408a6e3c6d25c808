// The three windows as start-up makes them, with scripted boxes and file
// dialogs in place of the real ones.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui_helpers.h"
#include "main/file_dialogs.h"
#include "main/main_form.h"
#include "preview/preview_form.h"
#include "progress/calc_form.h"

namespace tarnwell::testing_support {

// Answers each Browse with the next scripted path (a null QString, or none
// left, = cancelled) and notes the folder the dialog was asked to start in.
class ScriptedFileDialogs : public ui::FileDialogs {
 public:
  std::optional<QString> ChooseSource(const QString& startDir) override {
    return Next(sourceStarts, startDir);
  }
  std::optional<QString> ChooseDestination(const QString& startDir) override {
    return Next(destinationStarts, startDir);
  }

  std::deque<QString> answers;
  std::vector<QString> sourceStarts;
  std::vector<QString> destinationStarts;

 private:
  std::optional<QString> Next(std::vector<QString>& starts, const QString& startDir) {
    starts.push_back(startDir);
    if (answers.empty()) return std::nullopt;
    const QString answer = answers.front();
    answers.pop_front();
    if (answer.isNull()) return std::nullopt;
    return answer;
  }
};

// Where the two Browse dialogs start, the source's and the destination's.
struct BrowseStarts {
  QString source;
  QString destination;
  bool operator==(const BrowseStarts&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const BrowseStarts& starts) {
  return out << starts.source.toStdString() << ", " << starts.destination.toStdString();
}

// With the source in /src/dir and the destination in /dst/dir: each dialog
// starts in its own field's folder until a Browse chose a name for the other
// field alone, whose folder both then start in.
inline const BrowseStarts kOwnFolders{QStringLiteral("/src/dir"), QStringLiteral("/dst/dir")};
inline const BrowseStarts kSourceFolder{QStringLiteral("/src/dir"), QStringLiteral("/src/dir")};
inline const BrowseStarts kDestinationFolder{QStringLiteral("/dst/dir"),
                                             QStringLiteral("/dst/dir")};

class MainWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override { Start(std::nullopt); }
  void TearDown() override {
    MainForm1 = nullptr;
    PreviewForm = nullptr;
    CalcForm = nullptr;
  }

  // The windows in start-up's order, the main one given `argument`.
  void Start(const std::optional<std::string>& argument) {
    calc_.reset();
    preview_.reset();
    main_ = std::make_unique<TMainForm1>(argument);
    MainForm1 = main_.get();
    preview_ = std::make_unique<TPreviewForm>();
    PreviewForm = preview_.get();
    calc_ = std::make_unique<TCalcForm>();
    CalcForm = calc_.get();
    main_->SetMessageBoxes(&boxes_);
    main_->SetFileDialogs(&dialogs_);
    main_->show();
  }

  TMainForm1& main() { return *main_; }

  // Where each Browse dialog would start now, the fields in folders of their
  // own; the fields, the scripted answers and the starts noted are kept.
  BrowseStarts StartsNow() {
    const QString source = main().Edit1->text();
    const QString destination = main().Edit2->text();
    ScriptedFileDialogs kept = dialogs_;
    dialogs_ = ScriptedFileDialogs{};
    main().Edit1->setText(QStringLiteral("/src/dir/a.wav"));
    main().Edit2->setText(QStringLiteral("/dst/dir/b.wav"));
    main().Button1Click();  // cancelled: no answers
    main().Button2Click();
    const BrowseStarts starts{dialogs_.sourceStarts.at(0), dialogs_.destinationStarts.at(0)};
    dialogs_ = kept;
    main().Edit1->setText(source);
    main().Edit2->setText(destination);
    return starts;
  }
  TPreviewForm& preview() { return *preview_; }
  TCalcForm& calc() { return *calc_; }

  ScriptedBoxes boxes_;
  ScriptedFileDialogs dialogs_;

 private:
  std::unique_ptr<TMainForm1> main_;
  std::unique_ptr<TPreviewForm> preview_;
  std::unique_ptr<TCalcForm> calc_;
};

}  // namespace tarnwell::testing_support
