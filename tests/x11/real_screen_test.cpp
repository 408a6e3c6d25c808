// The windows on a real X server with a window manager, driven through the
// server's own input (xdotool) as a user would: the keyboard focus, the file
// dialogs and the window placement, which the offscreen platform cannot show.
#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <QtTest/QTest>
#include <functional>

#include "main/path_text.h"
#include "main_fixture.h"
#include "wave_fixture.h"

namespace tarnwell::testing_support {
namespace {

bool OnRealScreen() {
  return QGuiApplication::platformName() == QStringLiteral("xcb");
}

bool WaitUntil(const std::function<bool()>& done, int milliseconds = 3000) {
  for (int waited = 0; waited < milliseconds && !done(); waited += 10) QTest::qWait(10);
  return done();
}

void Xdotool(const QStringList& arguments) {
  ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
      << arguments.join(' ').toStdString();
}

// A real click of the pointer in the middle of `widget`.
void ClickOn(QWidget& widget) {
  const QPoint at = widget.mapToGlobal(widget.rect().center());
  Xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
           QStringLiteral("click"), QStringLiteral("1")});
}

void Keys(const QString& keys) {
  Xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30")} +
          keys.split(QLatin1Char(' ')));
}

void Type(const QString& text) {
  Xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
}

// The windows as start-up makes them, with the real file dialogs and the
// overwrite question answered "OK" by a script.
class RealScreenTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    if (!OnRealScreen()) GTEST_SKIP() << "needs an X server with a window manager";
    MainWindowFixture::SetUp();
    main().SetFileDialogs(nullptr);
    main().activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return main().isActiveWindow(); }))
        << "the window manager did not activate the main window";
    ASSERT_FALSE(scratch_.path().empty());
  }

  // Runs `inside` once `window` is up and active, from within its own showing.
  void WhenActive(QWidget& window, std::function<void()> inside) {
    auto* poll = new QTimer(&window);
    QObject::connect(poll, &QTimer::timeout, &window, [poll, &window, inside = std::move(inside)] {
      if (!window.isVisible() || !window.isActiveWindow()) return;
      poll->deleteLater();
      poll->stop();
      inside();
    });
    poll->start(20);
  }

  // Runs `inside` once a file dialog is up and active, and keeps it in `dialog`.
  void WhenFileDialogActive(QFileDialog*& dialog, std::function<void(QFileDialog&)> inside) {
    auto* poll = new QTimer(&main());
    QObject::connect(poll, &QTimer::timeout, &main(), [poll, &dialog, inside = std::move(inside)] {
      for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* candidate = qobject_cast<QFileDialog*>(window);
        if (candidate == nullptr || !candidate->isVisible() || !candidate->isActiveWindow())
          continue;
        poll->deleteLater();
        poll->stop();
        dialog = candidate;
        inside(*candidate);
        return;
      }
    });
    poll->start(20);
  }

  ScratchDir scratch_;
};

// A one-second recording converts in milliseconds: the progress dialog is up
// and gone before the window manager has finished giving it the focus.
TEST_F(RealScreenTest, KeysGoToTheMainWindowAfterAShortConversion) {
  const std::string samples = LoudSamples(44100 * 2);
  WriteFileBytes(scratch_.Path("take.wav"),
                 Riff(Chunk("fmt ", FmtBody()) + Chunk("data", samples)));
  main().Edit1->setText(QString::fromStdString(scratch_.Path("take.wav")));
  main().Edit2->setText(QString::fromStdString(scratch_.Path("loud.wav")));
  const auto converted = [&](double n) {
    return Riff(Chunk("fmt ", FmtBody()) + Chunk("data", Mapped(samples, LawAt(n))));
  };

  ClickOn(*main().Button4);
  ASSERT_TRUE(
      WaitUntil([&] { return ReadFileBytes(scratch_.Path("loud.wav")) == converted(100); }));
  QTest::qWait(300);  // the window manager's answers to the dialog's showing and hiding

  ClickOn(*main().Edit3);
  Keys(QStringLiteral("ctrl+a"));
  Type(QStringLiteral("250"));
  EXPECT_TRUE(WaitUntil([&] { return main().Edit3->text() == QStringLiteral("250"); }))
      << "the amplification field took no keys; it shows " << main().Edit3->text().toStdString();
  EXPECT_TRUE(main().isActiveWindow());

  ClickOn(*main().Button4);
  EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(scratch_.Path("loud.wav")) == converted(250); }))
      << "the second run is the N = 250 conversion";
  EXPECT_FALSE(calc().isVisible());
}

// Escape closes the preview window once a short level overview is over.
TEST_F(RealScreenTest, KeysGoToThePreviewWindowAfterAShortLevelOverview) {
  WriteFileBytes(scratch_.Path("take.wav"),
                 Riff(Chunk("fmt ", FmtBody()) + Chunk("data", LoudSamples(44100 * 2))));
  main().Edit1->setText(QString::fromStdString(scratch_.Path("take.wav")));
  bool closedByEscape = false;
  bool shown = false;
  WhenActive(preview(), [&] {
    shown = true;
    ClickOn(*preview().Button1);
    WaitUntil([&] { return calc().isVisible(); }, 1000);
    WaitUntil([&] { return !calc().Busy() && !calc().isVisible(); });
    QTest::qWait(300);
    Keys(QStringLiteral("Escape"));
    closedByEscape = WaitUntil([&] { return !preview().isVisible(); });
    if (!closedByEscape) preview().Button2Click();
  });
  ClickOn(*main().Button3);
  ASSERT_TRUE(WaitUntil([&] { return shown && !preview().isVisible() && !calc().Busy(); }, 10000));
  EXPECT_TRUE(closedByEscape) << "the preview window took no keys after the overview";
}

QLineEdit* NameBox(QFileDialog& dialog) {
  return dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

// The name box of each Browse dialog shows only a name chosen in it before:
// none at first (not the folder it starts in), and not one typed before a Cancel.
TEST_F(RealScreenTest, BrowseDialogsOfferOnlyTheNameLastChosenInThem) {
  const QString start = QString::fromStdString(scratch_.Path("typed.wav"));
  main().Edit1->setText(start);
  main().Edit2->setText(start);
  const auto browse = [&](QPushButton& button, QString& shownName, const QString& typed,
                          const QString& endKey) {
    QFileDialog* dialog = nullptr;
    WhenFileDialogActive(dialog, [&](QFileDialog& shown) {
      shownName = NameBox(shown)->text();
      if (!typed.isEmpty()) {
        Keys(QStringLiteral("ctrl+a"));
        Type(typed);
      }
      Keys(endKey);
      if (!WaitUntil([&] { return !shown.isVisible(); })) shown.reject();
    });
    ClickOn(button);
    ASSERT_TRUE(WaitUntil([&] { return dialog != nullptr && !dialog->isVisible(); }, 10000));
  };

  for (QPushButton* button : {main().Button1, main().Button2}) {
    const bool source = button == main().Button1;
    QLineEdit& field = source ? *main().Edit1 : *main().Edit2;
    SCOPED_TRACE(source ? "open dialog" : "save dialog");
    QString shown;
    // Return with the empty name box opens nothing; Escape then cancels.
    browse(*button, shown, QString(), QStringLiteral("Return Escape"));
    EXPECT_EQ(shown, QString()) << "first use";
    EXPECT_EQ(field.text(), start);
    EXPECT_FALSE(source ? main().SrcChosen() : main().DstChosen());

    browse(*button, shown, QStringLiteral("chosen.wav"), QStringLiteral("Return"));
    EXPECT_EQ(field.text(), QString::fromStdString(scratch_.Path("chosen.wav")));
    EXPECT_TRUE(source ? main().SrcChosen() : main().DstChosen());

    browse(*button, shown, QStringLiteral("dropped.wav"), QStringLiteral("Escape"));
    EXPECT_EQ(shown, QStringLiteral("chosen.wav"));
    EXPECT_EQ(field.text(), QString::fromStdString(scratch_.Path("chosen.wav")));
    browse(*button, shown, QString(), QStringLiteral("Escape"));
    EXPECT_EQ(shown, QStringLiteral("chosen.wav")) << "the cancelled name is not kept";
  }
}

QAbstractItemView& ShownView(QFileDialog& dialog) {
  if (dialog.viewMode() == QFileDialog::Detail)
    return *dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  return *dialog.findChild<QListView*>(QStringLiteral("listView"));
}

// The row of `view` that shows `name`, once it is listed.
QModelIndex RowShowing(QAbstractItemView& view, const QString& name) {
  QModelIndex found;
  WaitUntil([&] {
    for (int row = 0; row < view.model()->rowCount(view.rootIndex()); ++row) {
      const QModelIndex index = view.model()->index(row, 0, view.rootIndex());
      if (index.data().toString() == name) found = index;
    }
    return found.isValid();
  });
  return found;
}

// A Shift-JIS name, which Qt's own listing leaves out, is listed; a real click
// on it and on Open, or a double-click, puts it into the source field, and the
// conversion reads that very file.
TEST_F(RealScreenTest, BrowseTakesANameThatIsNotUtf8) {
  const std::string name = "\x83\x65\x83\x43\x83\x76.wav";
  const std::string samples = LoudSamples(44100);
  WriteFileBytes(scratch_.Path(name), Riff(Chunk("fmt ", FmtBody()) + Chunk("data", samples)));
  WriteFileBytes(scratch_.Path("take.wav"), "x");
  main().Edit2->setText(QString::fromStdString(scratch_.Path("loud.wav")));
  for (const bool doubleClick : {false, true}) {
    SCOPED_TRACE(doubleClick ? "double-click" : "click, then Open");
    main().Edit1->setText(QString::fromStdString(scratch_.Path("take.wav")));
    QFileDialog* dialog = nullptr;
    bool listed = false;
    WhenFileDialogActive(dialog, [&](QFileDialog& shown) {
      QAbstractItemView& view = ShownView(shown);
      const QModelIndex row = RowShowing(view, ui::TextFromPath(name));
      listed = row.isValid();
      if (listed) {
        view.scrollTo(row);
        const QPoint at = view.viewport()->mapToGlobal(view.visualRect(row).center());
        Xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                 QStringLiteral("click"), QStringLiteral("--repeat"),
                 doubleClick ? QStringLiteral("2") : QStringLiteral("1"), QStringLiteral("1")});
        auto* buttons = shown.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        if (!doubleClick) ClickOn(*buttons->button(QDialogButtonBox::Open));
      }
      if (!WaitUntil([&] { return !shown.isVisible(); })) shown.reject();
    });
    ClickOn(*main().Button1);
    ASSERT_TRUE(WaitUntil([&] { return dialog != nullptr && !dialog->isVisible(); }, 10000));
    ASSERT_TRUE(listed) << "the dialog does not list the name";
    EXPECT_EQ(ui::PathFromText(main().Edit1->text()), scratch_.Path(name));
  }
  ClickOn(*main().Button4);
  const std::string converted =
      Riff(Chunk("fmt ", FmtBody()) + Chunk("data", Mapped(samples, LawAt(100))));
  EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(scratch_.Path("loud.wav")) == converted; }));
}

// The window frame, title bar included, stands in the middle of the screen on
// every opening.
TEST_F(RealScreenTest, PreviewWindowOpensCentredFrameIncluded) {
  const QPoint screenCentre = main().screen()->availableGeometry().center();
  for (int opening = 1; opening <= 3; ++opening) {
    QRect frame;
    WhenActive(preview(), [&] {
      QTest::qWait(200);  // until the window manager has framed and placed it
      frame = preview().frameGeometry();
      preview().Button2Click();
    });
    ClickOn(*main().Button3);
    ASSERT_TRUE(WaitUntil([&] { return !frame.isNull() && !preview().isVisible(); }, 10000));
    EXPECT_GT(frame.height(), preview().height()) << "the frame is known";
    EXPECT_LE((frame.center() - screenCentre).manhattanLength(), 2)
        << "opening " << opening << ": frame " << frame.x() << "," << frame.y() << " "
        << frame.width() << "x" << frame.height();
  }
}

}  // namespace
}  // namespace tarnwell::testing_support
