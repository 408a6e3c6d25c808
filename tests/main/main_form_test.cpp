/*
 * Drives the main window through its buttons, fields and drop events, and checks what it shows,
 * which boxes it raises and where its Browse dialogs start. The fixture makes new windows for each
 * test, so a Browse takes its answer from dialogs_.answers and a message lands in boxes_.calls.
 * The two Browse flags are not read directly: tests infer them from StartsNow(), which probes with
 * cancelled dialogs and then puts fields, answers and noted starts back. Tests that open the modal
 * preview start a timer first, because the click does not return until the preview closes.
 */
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QtTest/QTest>

#include "core/messages.h"
#include "main/path_text.h"
#include "main_fixture.h"

namespace tarnwell::testing_support {
namespace {

using MainFormTest = MainWindowFixture;

TEST_F(MainFormTest, StartsWithTheRootInBothFieldsAndOneHundredPercent) {
  EXPECT_EQ(main().Edit1->text(), QStringLiteral("/"));
  EXPECT_EQ(main().Edit2->text(), QStringLiteral("/"));
  EXPECT_EQ(main().Edit3->text(), QStringLiteral("100"));
  EXPECT_EQ(StartsNow(), kOwnFolders);
  EXPECT_EQ(main().Law().ampPercent, 100.0);
  EXPECT_EQ(main().Law().fullScale, 32768.0);
  EXPECT_EQ(main().windowTitle(), QStringLiteral("Tarnwell"));
  EXPECT_TRUE(main().acceptDrops());
}

TEST_F(MainFormTest, WindowHasItsDesignedPlaceAndSizeAndKeepsControlsWhenResized) {
  EXPECT_EQ(main().frameGeometry(), QRect(217, 153, 438, 188));
  struct Row {
    QWidget* control;
    QRect geometry;
    const char* caption;
  };
  const Row rows[] = {
      {main().Edit1, {16, 24, 225, 20}, nullptr},
      {main().Button1, {248, 24, 49, 17}, "参照"},
      {main().Edit2, {16, 64, 225, 20}, nullptr},
      {main().Button2, {248, 64, 49, 17}, "参照"},
      {main().Edit3, {16, 112, 57, 20}, nullptr},
      {main().Button3, {128, 104, 97, 33}, "関数プレビュー"},
      {main().Button4, {320, 16, 97, 33}, "変換実行"},
      {main().Button5, {320, 64, 97, 33}, "閉じる"},
      {main().Button6, {320, 112, 97, 33}, "ヘルプ"},
  };
  // The list is built before the first resize, so main().size() is the start-up size. A width of
  // 200 is less than the x = 320 of the right-hand buttons, so a layout that squeezed or moved
  // controls would show here.
  for (const QSize size : {main().size(), QSize(900, 500), QSize(200, 100)}) {
    main().resize(size);
    for (const Row& row : rows) {
      // The edits have a null caption, and appending a null pointer to a string is undefined, so
      // their trace says "edit" instead.
      SCOPED_TRACE(row.control->objectName().toStdString() + (row.caption ? row.caption : "edit"));
      EXPECT_EQ(row.control->geometry(), row.geometry);
      if (row.caption != nullptr) {
        EXPECT_EQ(static_cast<QPushButton*>(row.control)->text(), QString::fromUtf8(row.caption));
      }
    }
  }
}

TEST_F(MainFormTest, LabelsStandWhereTheyWereDesigned) {
  struct Row {
    QLabel* label;
    QPoint place;
    const char* caption;
    int fontPixels;
  };
  const Row rows[] = {
      {main().Label1, {8, 8}, "変換元ファイル指定", 12},
      {main().Label2, {8, 48}, "変換先ファイル指定", 12},
      {main().Label3, {8, 96}, "増幅率", 12},
      {main().Label4, {80, 112}, "［％］", 13},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.caption);
    EXPECT_EQ(row.label->pos(), row.place);
    EXPECT_EQ(row.label->text(), QString::fromUtf8(row.caption));
    // pixelSize() gives -1 for a font sized in points, so this also holds the labels to a size set
    // in pixels.
    EXPECT_EQ(row.label->font().pixelSize(), row.fontPixels);
  }
}

TEST_F(MainFormTest, TabGoesThroughTheFieldsAndButtonsInTheirOrder) {
  const std::vector<QWidget*> expected = {main().Edit1,   main().Button1, main().Edit2,
                                          main().Button2, main().Edit3,   main().Button3,
                                          main().Button4, main().Button5, main().Button6};
  EXPECT_EQ(TabStops(main().Edit1), expected);
}

// Which folder each Browse dialog starts in, by the two flags.
struct StartFolderRow {
  bool srcChosen;
  bool dstChosen;
  const char* sourceStart;
  const char* destinationStart;
};

// The fixture is set up anew for each row, so both flags start lowered and the Browses of one row
// cannot affect the next.
class StartFolderTest : public MainWindowFixture,
                        public ::testing::WithParamInterface<StartFolderRow> {};

TEST_P(StartFolderTest, FollowsTheFlags) {
  const StartFolderRow& row = GetParam();
  // Raise the flags through the dialogs themselves, then type the fields.
  if (row.srcChosen) {
    // /chosen is neither field's folder below, so a dialog that started in the last chosen folder,
    // not in a field's, would fail the row.
    dialogs_.answers.push_back(QStringLiteral("/chosen/first.wav"));
    main().Button1Click();
  }
  if (row.dstChosen) {
    dialogs_.answers.push_back(QStringLiteral("/chosen/second.wav"));
    main().Button2Click();
  }
  // The typed paths replace the chosen ones and must leave the flags as they are.
  main().Edit1->setText(QStringLiteral("/src/dir/a.wav"));
  main().Edit2->setText(QStringLiteral("/dst/dir/b.wav"));
  // Raising the flags noted starts of its own; without clearing them the lists compared below
  // would hold two entries.
  dialogs_.sourceStarts.clear();
  dialogs_.destinationStarts.clear();

  // The scripted answers are used up by now, so both clicks are cancelled and the first cannot
  // raise a flag before the second is measured.
  QTest::mouseClick(main().Button1, Qt::LeftButton);
  QTest::mouseClick(main().Button2, Qt::LeftButton);

  EXPECT_EQ(dialogs_.sourceStarts, std::vector<QString>{QString::fromUtf8(row.sourceStart)});
  EXPECT_EQ(dialogs_.destinationStarts,
            std::vector<QString>{QString::fromUtf8(row.destinationStart)});
}

// One flag alone pulls the other dialog into its folder: with just the destination chosen, the
// source dialog starts in /dst/dir. With both flags raised the result is the same as with neither.
INSTANTIATE_TEST_SUITE_P(AllFlags, StartFolderTest,
                         ::testing::Values(StartFolderRow{false, false, "/src/dir", "/dst/dir"},
                                           StartFolderRow{false, true, "/dst/dir", "/dst/dir"},
                                           StartFolderRow{true, false, "/src/dir", "/src/dir"},
                                           StartFolderRow{true, true, "/src/dir", "/dst/dir"}));

// The root keeps its slash, so "/song.wav" gives "/" and not an empty string, while a bare name
// gives an empty folder. No answers are scripted, so no flag rises between rows and the source
// field alone decides the start.
TEST_F(MainFormTest, StartFolderIsTheFolderOfTheFieldsPath) {
  struct Row {
    const char* field;
    const char* start;
  };
  const Row rows[] = {
      {"/wav/song.wav", "/wav"},
      {"/song.wav", "/"},
      {"/", "/"},
      {"song.wav", ""},  // the dialog starts wherever it would by itself
      {"/録音/テイク.wav", "/録音"},
  };
  for (const Row& row : rows) {
    main().Edit1->setText(QString::fromUtf8(row.field));
    dialogs_.sourceStarts.clear();
    main().Button1Click();
    EXPECT_EQ(dialogs_.sourceStarts, std::vector<QString>{QString::fromUtf8(row.start)})
        << row.field;
  }
}

TEST_F(MainFormTest, BrowseFillsTheFieldAndRaisesOnlyItsFlag) {
  dialogs_.answers = {QStringLiteral("/music/take 1.wav"), QStringLiteral("/out/loud.wav")};
  main().Button1Click();
  EXPECT_EQ(main().Edit1->text(), QStringLiteral("/music/take 1.wav"));
  // The probe puts the queued answers back, so "/out/loud.wav" is still there for the second
  // Browse. Once that has raised the other flag as well, each dialog is back in its own field's
  // folder.
  EXPECT_EQ(StartsNow(), kSourceFolder);
  main().Button2Click();
  EXPECT_EQ(main().Edit2->text(), QStringLiteral("/out/loud.wav"));
  EXPECT_EQ(StartsNow(), kOwnFolders);
}

TEST_F(MainFormTest, CancelledBrowseChangesNothing) {
  main().Edit1->setText(QStringLiteral("/typed/source.wav"));
  main().Edit2->setText(QStringLiteral("/typed/dest.wav"));
  // QString() is null, which the scripted dialogs report as a cancel; an empty but non-null string
  // would count as a chosen name.
  dialogs_.answers = {QString(), QString()};
  main().Button1Click();
  main().Button2Click();
  EXPECT_EQ(main().Edit1->text(), QStringLiteral("/typed/source.wav"));
  EXPECT_EQ(main().Edit2->text(), QStringLiteral("/typed/dest.wav"));
  EXPECT_EQ(StartsNow(), kOwnFolders);
  // StartsNow() has restored the noted starts, so its own two probes are not counted and one start
  // per dialog remains.
  EXPECT_EQ(dialogs_.sourceStarts.size(), 1u);
  EXPECT_EQ(dialogs_.destinationStarts.size(), 1u);
}

// Sends a whole drag, entry and drop, straight to `target`. sendEvent() returns after the event is
// handled, so `data` can live on the stack although the events hold just a pointer to it.
void Drop(QWidget& target, const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  QDragEnterEvent enter(QPoint(200, 150), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&target, &enter);
  // The entry has to come first: Qt passes a drop on to the widget that accepted the drag's entry.
  QDropEvent drop(QPointF(200, 150), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&target, &drop);
}

// The path is 313 characters long (9 for the folder, 300 for the x's, 4 for the extension) and
// must arrive uncut, with its space and capitals. No such file is created, so a drop must not
// depend on the file being there.
TEST_F(MainFormTest, OneDroppedFileBecomesTheSourceWhole) {
  const QString longPath =
      QStringLiteral("/録音 2024/") + QString(300, QLatin1Char('x')) + QStringLiteral(".WAV");
  Drop(main(), {QUrl::fromLocalFile(longPath)});
  EXPECT_EQ(main().Edit1->text(), longPath);
  EXPECT_EQ(StartsNow(), kOwnFolders);
}

// A name in Shift-JIS bytes reaches the field intact from a drop.
TEST_F(MainFormTest, DroppedNameThatIsNotUtf8KeepsItsBytes) {
  // The URL mixes escapes with plain letters: "%83e" is the byte 0x83 followed by 'e', which is
  // 0x65. The field's text is turned back with PathFromText() because the bytes, not the
  // characters shown, are what has to survive.
  Drop(main(), {QUrl::fromEncoded("file:///tmp/%83e%83C%83v.wav")});
  EXPECT_EQ(ui::PathFromText(main().Edit1->text()), "/tmp/\x83\x65\x83\x43\x83\x76.wav");
}

// Two local files are refused together, without taking the first, and so is a single URL that is
// not a local file. The field keeps the root from start-up across both cases.
TEST_F(MainFormTest, DropsThatNameNoSingleFileChangeNothing) {
  const QList<QUrl> drops[] = {
      {QUrl::fromLocalFile(QStringLiteral("/a.wav")),
       QUrl::fromLocalFile(QStringLiteral("/b.wav"))},
      {QUrl(QStringLiteral("https://example.org/a.wav"))},
  };
  for (const QList<QUrl>& urls : drops) {
    Drop(main(), urls);
    EXPECT_EQ(main().Edit1->text(), QStringLiteral("/"));
  }
}

// The Browse raises the source flag, and the drop then replaces the text without lowering it, so
// the destination dialog still starts in the source's folder.
TEST_F(MainFormTest, DropsLeaveTheFlagsAlone) {
  dialogs_.answers = {QStringLiteral("/browsed.wav")};
  main().Button1Click();
  Drop(main(), {QUrl::fromLocalFile(QStringLiteral("/dropped.wav"))});
  EXPECT_EQ(main().Edit1->text(), QStringLiteral("/dropped.wav"));
  EXPECT_EQ(StartsNow(), kSourceFolder);
}

// A field would otherwise take the drop as text ("file:///...") for itself.
TEST_F(MainFormTest, FieldsLeaveDropsToTheWindow) {
  for (QLineEdit* edit : {main().Edit1, main().Edit2, main().Edit3}) {
    // With drops off in the field, Qt offers the drag to its parent, and so to the window.
    EXPECT_FALSE(edit->acceptDrops());
  }
}

TEST_F(MainFormTest, HelpShowsTheWholeTextInAPlainBox) {
  QTest::mouseClick(main().Button6, Qt::LeftButton);
  const char* const help =
      "Tarnwell - wave ファイルのレベル圧縮ソフト Ver1.00  by Pelko\n\n【機能】\n\n"
      "生録等でキャプチャーしたwave形式のファイルの音量を上げる変換を行います。"
      "音量を上げる際に、なめらかにリミッターを掛けるので、16bitの範囲を超えるような操作をしても、"
      "ひずみが少ないのが特徴です。\n\n使い方は、\n"
      "　　(1) 変換元ファイル、変換先ファイルを指定する。\n"
      "　　(2) 増幅率をパーセントで指定する。\n"
      "　　(3) 変換実行を、クリックする。\n\n"
      "関数プレビューは、実際に変換される関数の式を示します。"
      "ファイルのドラッグ＆ドロップは、変換元ファイルに反映されます。"
      "扱えるwaveファイル形式は、16bit 44.1kHz STEREOのみです。\n";
  // Comparing the whole list also shows that the click raised no second box.
  EXPECT_EQ(boxes_.calls, (std::vector<BoxCall>{{BoxKind::kMessage, help, false}}));
}

// Users of the designed platform press a focused button with Enter (the main
// keyboard's or the keypad's) as well as with Space.
TEST_F(MainFormTest, EnterOnAFocusedButtonPressesIt) {
  struct Row {
    // A pointer to member lets the table name buttons without a window; it is applied to main() in
    // the loop.
    QPushButton* TMainForm1::*button;
    Qt::Key key;
  };
  // Button5 comes last because it closes the window, after which the other buttons could not be
  // pressed.
  const Row rows[] = {
      {&TMainForm1::Button1, Qt::Key_Return}, {&TMainForm1::Button2, Qt::Key_Enter},
      {&TMainForm1::Button3, Qt::Key_Return}, {&TMainForm1::Button4, Qt::Key_Enter},
      {&TMainForm1::Button6, Qt::Key_Return}, {&TMainForm1::Button5, Qt::Key_Enter}};
  // Button3 opens the preview modally, so its key press would not return by itself. This repeating
  // timer fires inside the preview's own event loop and closes it; at other times it finds the
  // preview hidden and does nothing.
  QTimer closePreview;
  QObject::connect(&closePreview, &QTimer::timeout, &preview(), [&] {
    if (preview().isVisible()) preview().Button2Click();
  });
  closePreview.start(10);
  for (const Row& row : rows) {
    QPushButton& button = *(main().*row.button);
    SCOPED_TRACE(button.text().toStdString());
    int presses = 0;
    const QMetaObject::Connection counted =
        QObject::connect(&button, &QPushButton::clicked, [&presses] { ++presses; });
    button.setFocus();
    QTest::keyClick(&button, row.key,
                    row.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    // The lambda refers to `presses`, which ends with this pass, so the connection must not
    // outlive it.
    QObject::disconnect(counted);
    EXPECT_EQ(presses, 1);
  }
  EXPECT_EQ(dialogs_.sourceStarts.size(), 1u);
  EXPECT_EQ(dialogs_.destinationStarts.size(), 1u);
  EXPECT_FALSE(main().isVisible()) << "閉じる closed the window";
  // back() on an empty vector is undefined, so the test stops here if no box was raised.
  ASSERT_FALSE(boxes_.calls.empty());
  EXPECT_EQ(boxes_.calls.back().kind, BoxKind::kMessage) << "ヘルプ showed its text";
  // The label reads "100" until the preview is filled, so the decimals show that Button3 did its
  // work.
  EXPECT_TRUE(preview().Label4->text() == QStringLiteral("100.000")) << "関数プレビュー ran";
}

TEST_F(MainFormTest, CloseButtonClosesTheWindow) {
  QTest::mouseClick(main().Button5, Qt::LeftButton);
  EXPECT_FALSE(main().isVisible());
}

// An amplification as typed, and the texts expected in the preview's labels: n in Label4, then a,
// b and c in Label11, Label12 and Label13.
struct PreviewRow {
  const char* amp;
  const char* n;
  const char* a;
  const char* b;
  const char* c;
};

class FunctionPreviewTest : public MainWindowFixture,
                            public ::testing::WithParamInterface<PreviewRow> {};

TEST_P(FunctionPreviewTest, FillsTheLabelsAndOpensThePreviewModally) {
  const PreviewRow& row = GetParam();
  main().Edit3->setText(QString::fromUtf8(row.amp));
  bool shownModally = false;
  bool mainBlocked = false;
  // Queued before the click, because mouseClick() returns only after the preview closes. The
  // lambda runs in the modal loop, notes the state while it can be seen, and presses Button2;
  // without that press the test would hang.
  QTimer::singleShot(0, &preview(), [&] {
    shownModally = preview().isVisible() && preview().isModal();
    mainBlocked = QApplication::activeModalWidget() == &preview();
    preview().Button2Click();
  });
  QTest::mouseClick(main().Button3, Qt::LeftButton);
  EXPECT_TRUE(shownModally);
  EXPECT_TRUE(mainBlocked);
  EXPECT_FALSE(preview().isVisible());
  EXPECT_TRUE(boxes_.calls.empty());
  EXPECT_EQ(preview().Label4->text(), QString::fromUtf8(row.n));
  EXPECT_EQ(preview().Label11->text(), QString::fromUtf8(row.a));
  EXPECT_EQ(preview().Label12->text(), QString::fromUtf8(row.b));
  EXPECT_EQ(preview().Label13->text(), QString::fromUtf8(row.c));
}

// The amplification is shown with three decimals, so "12.5" becomes "12.500". At 200 the
// coefficients are numbers, the last with four decimals; at 100 and 12.5 they read "none".
INSTANTIATE_TEST_SUITE_P(Amplifications, FunctionPreviewTest,
                         ::testing::Values(PreviewRow{"200", "200.000", "3889.058", "-55621.899",
                                                      "8605.8841"},
                                           PreviewRow{"100", "100.000", "none", "none", "none"},
                                           PreviewRow{"12.5", "12.500", "none", "none", "none"}));

TEST_F(MainFormTest, RefusedAmplificationKeepsThePreviewClosed) {
  main().Edit3->setText(QStringLiteral("abc"));
  bool opened = false;
  // If the preview did open, this timer would record it and close it, so a failure is reported and
  // does not hang the test.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &preview(), [&] {
    opened = preview().isVisible();
    if (opened) preview().Button2Click();
  });
  guard.start(0);
  QTest::mouseClick(main().Button3, Qt::LeftButton);
  // With no modal loop the timer may not have fired yet; running the events now makes `opened` a
  // real observation.
  QCoreApplication::processEvents();
  EXPECT_FALSE(opened);
  // Still the text from before any preview, not "100.000", so the refusal came before the labels
  // were filled.
  EXPECT_EQ(preview().Label4->text(), QStringLiteral("100"));
  EXPECT_EQ(boxes_.calls, (std::vector<BoxCall>{{BoxKind::kMessage, text::kNotANumber, false}}));
}

}  // namespace
}  // namespace tarnwell::testing_support
