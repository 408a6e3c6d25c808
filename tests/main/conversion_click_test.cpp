// "変換実行" driven by clicks on the real windows: the progress dialog, its
// Cancel button and the message pump are the program's own; only the boxes
// answer from a script.
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest/QTest>
#include <filesystem>
#include <functional>

#include "core/messages.h"
#include "main/path_text.h"
#include "main_fixture.h"
#include "platform/files.h"
#include "wave_fixture.h"

namespace tarnwell::testing_support {
namespace {

constexpr size_t kBlock = 65536;
constexpr size_t kBlocks = 4;

class ConversionClickTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    ASSERT_FALSE(scratch_.path().empty());
    header_ =
        Chunk("fmt ", FmtBody()) + Chunk("LIST", "INFOISFT" + Le32(6) + std::string("tarnw\0", 6));
    samples_ = LoudSamples(kBlocks * kBlock / 2);
    WriteFileBytes(source(), Riff(header_ + Chunk("data", samples_)));
    main().Edit1->setText(QString::fromStdString(source()));
    main().Edit2->setText(QString::fromStdString(destination()));
    main().Edit3->setText(QStringLiteral("200"));
  }

  std::string source() const { return scratch_.Path("take 1.wav"); }
  std::string destination() const { return scratch_.Path("loud.wav"); }

  // What a whole run at N = 200 writes.
  std::string Converted() const {
    return Riff(header_ + Chunk("data", Mapped(samples_, LawAt(200))));
  }
  // What a run stopped after `blocks` blocks of the data leaves behind.
  std::string ConvertedUpTo(size_t blocks) const {
    return Converted().substr(0, 12 + header_.size() + 8 + blocks * kBlock);
  }

  // Runs `action` from inside the run, once the bar first reaches `position`.
  void AtBar(int position, std::function<void()> action) {
    QObject::connect(calc().ProgressBar1, &QProgressBar::valueChanged, &calc(),
                     [position, action = std::move(action), done = false](int value) mutable {
                       if (done || value < position) return;
                       done = true;
                       action();
                     });
  }

  void ClickConvert() { QTest::mouseClick(main().Button4, Qt::LeftButton); }

  void ExpectRunEnded() {
    EXPECT_FALSE(calc().isVisible());
    EXPECT_FALSE(calc().Busy());
    EXPECT_EQ(platform::OpenHandleCount(), 0);
  }

  ScratchDir scratch_;
  std::string header_;
  std::string samples_;
};

TEST_F(ConversionClickTest, ConvertsTheSourceIntoTheDestinationWithTheFieldsN) {
  ClickConvert();
  EXPECT_EQ(ReadFileBytes(destination()), Converted());
  EXPECT_TRUE(boxes_.calls.empty());
  EXPECT_EQ(calc().Label2->text(), QStringLiteral("データ変換中"));
  EXPECT_EQ(calc().BarPosition(), 100);
  EXPECT_EQ(calc().Label3->text(), QStringLiteral("100%"));
  EXPECT_EQ(main().Law().ampPercent, 200.0);
  ExpectRunEnded();
}

// Names in Shift-JIS bytes, the source from the command line and the
// destination as a Browse gives it, are opened and created byte for byte.
TEST_F(ConversionClickTest, ConvertsBetweenNamesThatAreNotUtf8) {
  const std::string source = scratch_.Path("\x83\x65\x83\x43\x83\x76.wav");
  const std::string destination = scratch_.Path("\x89\xb9.wav");
  WriteFileBytes(source, ReadFileBytes(this->source()));
  Start(source);
  main().Edit2->setText(ui::TextFromPath(destination));
  main().Edit3->setText(QStringLiteral("200"));
  ClickConvert();
  EXPECT_TRUE(boxes_.calls.empty());
  EXPECT_EQ(ReadFileBytes(destination), Converted());
  ExpectRunEnded();
}

TEST_F(ConversionClickTest, OverwriteQuestionDecidesTheDestinationsFate) {
  for (const bool answerOk : {false, true}) {
    SCOPED_TRACE(answerOk ? "OK" : "キャンセル");
    WriteFileBytes(destination(), "older take");
    boxes_.calls.clear();
    boxes_.answerOk = answerOk;
    ClickConvert();
    EXPECT_EQ(ReadFileBytes(destination()), answerOk ? Converted() : "older take");
    EXPECT_EQ(boxes_.calls,
              (std::vector<BoxCall>{{BoxKind::kQuestion, text::kOverwriteQuestion, true}}));
    ExpectRunEnded();
  }
}

TEST_F(ConversionClickTest, RefusedAmplificationIsShownOverTheDialog) {
  struct Row {
    const char* amp;
    const char* message;
  };
  for (const Row& row : {Row{"abc", text::kNotANumber}, Row{"5000", text::kOutOfRange}}) {
    std::filesystem::remove(destination());
    boxes_.calls.clear();
    main().Edit3->setText(QString::fromUtf8(row.amp));
    ClickConvert();
    EXPECT_EQ(boxes_.calls, (std::vector<BoxCall>{{BoxKind::kMessage, row.message, true}}))
        << row.amp;
    EXPECT_FALSE(PathExists(destination())) << "a stub was left";
    ExpectRunEnded();
  }
}

TEST_F(ConversionClickTest, WarningsComeAfterTheDialogHasGone) {
  main().Edit1->setText(QString::fromStdString(scratch_.Path("missing.wav")));
  ClickConvert();
  EXPECT_EQ(boxes_.calls,
            (std::vector<BoxCall>{{BoxKind::kWarning, text::kSourceOpenFailed, false}}));
  EXPECT_FALSE(PathExists(destination()));
  ExpectRunEnded();
}

// The click waits in the queue until the run lets input through after its
// next block; the run stops there with what it has written.
TEST_F(ConversionClickTest, CancelStopsTheRunAfterTheBlockInHand) {
  struct Row {
    int clickAtBar;
    size_t blocksWritten;
  };
  for (const Row& row : {Row{25, 2}, Row{50, 3}}) {
    SCOPED_TRACE(row.clickAtBar);
    std::filesystem::remove(destination());
    AtBar(row.clickAtBar, [this] { PostClick(*calc().Button1); });
    ClickConvert();
    EXPECT_EQ(ReadFileBytes(destination()), ConvertedUpTo(row.blocksWritten));
    EXPECT_TRUE(calc().CancelRequested());
    EXPECT_EQ(calc().Label2->text(), QStringLiteral("中断処理中"));
    EXPECT_TRUE(boxes_.calls.empty());
    ExpectRunEnded();
  }
}

TEST_F(ConversionClickTest, NextRunClearsTheCancelLeftByTheLastOne) {
  AtBar(25, [this] { PostClick(*calc().Button1); });
  ClickConvert();
  ASSERT_TRUE(calc().CancelRequested());
  std::filesystem::remove(destination());
  ClickConvert();
  EXPECT_EQ(ReadFileBytes(destination()), Converted());
  EXPECT_FALSE(calc().CancelRequested());
}

TEST_F(ConversionClickTest, HidingTheDialogWithItsCloseBoxLetsTheRunFinish) {
  bool hidden = false;
  AtBar(25, [&] {
    calc().close();
    hidden = !calc().isVisible();
  });
  ClickConvert();
  EXPECT_TRUE(hidden);
  EXPECT_FALSE(calc().CancelRequested());
  EXPECT_EQ(ReadFileBytes(destination()), Converted());
  ExpectRunEnded();
}

// While a run is in progress the commands that would start another long
// operation, or read N anew, do nothing.
TEST_F(ConversionClickTest, CommandsPressedDuringARunDoNothing) {
  for (QPushButton* button : {main().Button4, main().Button3}) {
    SCOPED_TRACE(button->text().toStdString());
    std::filesystem::remove(destination());
    boxes_.calls.clear();
    main().Edit3->setText(QStringLiteral("200"));
    bool previewOpened = false;
    AtBar(25, [&, button] {
      // A second run would ask about the destination this run is writing, and
      // a preview would refuse this N.
      main().Edit3->setText(QStringLiteral("abc"));
      QTest::mouseClick(button, Qt::LeftButton);
      previewOpened = preview().isVisible();
    });
    ClickConvert();
    EXPECT_FALSE(previewOpened);
    EXPECT_TRUE(boxes_.calls.empty());
    EXPECT_EQ(ReadFileBytes(destination()), Converted());
    EXPECT_EQ(main().Law().ampPercent, 200.0);
    ExpectRunEnded();
  }
}

TEST_F(ConversionClickTest, ClosingTheMainWindowCancelsAndClosesOnceTheFilesAreClosed) {
  bool openDuringRun = false;
  AtBar(25, [&] {
    main().close();
    openDuringRun = main().isVisible() && platform::OpenHandleCount() == 2;
  });
  ClickConvert();
  EXPECT_TRUE(openDuringRun);
  EXPECT_FALSE(main().isVisible());
  EXPECT_EQ(ReadFileBytes(destination()), ConvertedUpTo(2));
  EXPECT_TRUE(boxes_.calls.empty());
  ExpectRunEnded();
}

}  // namespace
}  // namespace tarnwell::testing_support
