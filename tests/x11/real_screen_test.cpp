// The windows on a real X server with a window manager, driven through the
// server's own input (xdotool) as a user would: the keyboard focus, the file
// dialogs and the window placement, which the offscreen platform cannot show.
#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <QtTest/QTest>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>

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
  // It runs as a posted call, not inside the poll's timer: the windows' own
  // timers do not fire while a timer's handler waits.
  void WhenActive(QWidget& window, std::function<void()> inside) {
    auto* poll = new QTimer(&window);
    QObject::connect(poll, &QTimer::timeout, &window, [poll, &window, inside = std::move(inside)] {
      if (!window.isVisible() || !window.isActiveWindow()) return;
      poll->deleteLater();
      poll->stop();
      QMetaObject::invokeMethod(&window, inside, Qt::QueuedConnection);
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

    browse(*button, shown, QStringLiteral("chosen.wav"), QStringLiteral("Return"));
    EXPECT_EQ(field.text(), QString::fromStdString(scratch_.Path("chosen.wav")));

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

// A real double-click on the row at `index` of `view`.
void DoubleClickOn(QAbstractItemView& view, const QModelIndex& index) {
  view.scrollTo(index);
  const QPoint at = view.viewport()->mapToGlobal(view.visualRect(index).center());
  Xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
           QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
           QStringLiteral("1")});
}

// A folder whose name is not UTF-8 is listed and opens on a real
// double-click, the name box left as it was (not given the name of the file
// beside the folder); a double-click on a Shift-JIS file in it puts that file
// into the source field, and the conversion reads that very file.
TEST_F(RealScreenTest, BrowseOpensAFolderWhoseNameIsNotUtf8) {
  const std::string folderName = "sj\x95\\dir";
  const std::string fileName = "\x82\xA0\x82\xA2take.wav";
  const std::string folder = scratch_.Path(folderName);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string samples = LoudSamples(44100);
  WriteFileBytes(folder + "/" + fileName, Riff(Chunk("fmt ", FmtBody()) + Chunk("data", samples)));
  WriteFileBytes(scratch_.Path("take.wav"), "x");
  main().Edit1->setText(QString::fromStdString(scratch_.Path("take.wav")));
  main().Edit2->setText(QString::fromStdString(scratch_.Path("loud.wav")));
  QFileDialog* dialog = nullptr;
  bool listed = false;
  bool opened = false;
  QString nameBoxAfterOpening = QStringLiteral("unread");
  WhenFileDialogActive(dialog, [&](QFileDialog& shown) {
    QAbstractItemView& view = ShownView(shown);
    const QModelIndex row = RowShowing(view, ui::TextFromPath(folderName));
    listed = row.isValid();
    if (listed) {
      DoubleClickOn(view, row);
      const QModelIndex inside = RowShowing(view, ui::TextFromPath(fileName));
      opened = inside.isValid();
      nameBoxAfterOpening = NameBox(shown)->text();
      if (opened) DoubleClickOn(view, inside);
    }
    if (!WaitUntil([&] { return !shown.isVisible(); })) shown.reject();
  });
  ClickOn(*main().Button1);
  ASSERT_TRUE(WaitUntil([&] { return dialog != nullptr && !dialog->isVisible(); }, 10000));
  ASSERT_TRUE(listed) << "the dialog does not list the folder";
  ASSERT_TRUE(opened) << "the folder did not open";
  EXPECT_EQ(nameBoxAfterOpening, QString());
  EXPECT_EQ(ui::PathFromText(main().Edit1->text()), folder + "/" + fileName);
  EXPECT_EQ(main().Edit1->text(), ui::TextFromPath(folder + "/" + fileName));
  ClickOn(*main().Button4);
  const std::string converted =
      Riff(Chunk("fmt ", FmtBody()) + Chunk("data", Mapped(samples, LawAt(100))));
  EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(scratch_.Path("loud.wav")) == converted; }));
}

// The popups on the screen (a completer's list, a menu).
QStringList VisiblePopups() {
  QStringList popups;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible() && window->windowType() == Qt::Popup)
      popups << QString::fromLatin1(window->metaObject()->className());
  }
  return popups;
}

// A name completed in a dialog's name box and taken with Return: the
// completer's list goes with the dialog, and the next click reaches its
// button. A folder typed and entered leaves no list behind either.
TEST_F(RealScreenTest, NoCompletionListOutlivesItsDialog) {
  const std::string samples = LoudSamples(44100);
  const std::string wave = Riff(Chunk("fmt ", FmtBody()) + Chunk("data", samples));
  WriteFileBytes(scratch_.Path("empty.wav"), wave);
  ASSERT_EQ(QDir().mkpath(QString::fromStdString(scratch_.Path("subfolder"))), true);
  main().Edit1->setText(QString::fromStdString(scratch_.Path("take.wav")));
  main().Edit2->setText(QString::fromStdString(scratch_.Path("take.wav")));
  const std::string converted =
      Riff(Chunk("fmt ", FmtBody()) + Chunk("data", Mapped(samples, LawAt(100))));
  for (QPushButton* button : {main().Button1, main().Button2}) {
    const bool source = button == main().Button1;
    SCOPED_TRACE(source ? "open dialog" : "save dialog");
    bool completed = false;
    QStringList afterFolder;
    QFileDialog* dialog = nullptr;
    WhenFileDialogActive(dialog, [&](QFileDialog& shown) {
      Keys(QStringLiteral("ctrl+a"));
      Type(QStringLiteral("subfolder"));
      if (WaitUntil([] { return !VisiblePopups().isEmpty(); })) {
        Keys(QStringLiteral("Return"));
        WaitUntil([&] { return shown.directory().dirName() == QStringLiteral("subfolder"); });
        QTest::qWait(300);
        afterFolder = VisiblePopups();
      }
      Keys(QStringLiteral("ctrl+a"));
      Type(QString::fromStdString(scratch_.path()) + QStringLiteral("/empty"));
      completed = WaitUntil([] { return !VisiblePopups().isEmpty(); });
      Keys(QStringLiteral("Return"));
      if (!WaitUntil([&] { return !shown.isVisible(); })) shown.reject();
    });
    ClickOn(*button);
    ASSERT_TRUE(WaitUntil([&] { return dialog != nullptr && !dialog->isVisible(); }, 10000));
    ASSERT_TRUE(completed) << "the name box offered no completion";
    EXPECT_TRUE(afterFolder.isEmpty())
        << "after entering a folder: " << afterFolder.join(' ').toStdString();
    QTest::qWait(300);
    EXPECT_TRUE(VisiblePopups().isEmpty()) << VisiblePopups().join(' ').toStdString();
    QLineEdit& field = source ? *main().Edit1 : *main().Edit2;
    EXPECT_EQ(ui::PathFromText(field.text()), scratch_.Path("empty.wav"));
    if (source) {
      main().Edit2->setText(QString::fromStdString(scratch_.Path("loud.wav")));
      ClickOn(*main().Button4);
      EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(scratch_.Path("loud.wav")) == converted; }))
          << "the first click after the dialog did not reach 変換実行";
      QTest::qWait(300);
    }
  }
}

// The frame of window `id` as the X server shows it: the window's place on
// the screen widened by the frame extents the window manager gives it.
QRect FrameOnScreen(WId id) {
  const auto run = [](const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput());
  };
  const QString id_ = QString::number(id);
  const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id_});
  if (!info.contains(QStringLiteral("IsViewable"))) return {};
  const auto field = [&info](const char* name) {
    const QRegularExpression pattern(QString::fromLatin1(name) + QStringLiteral(":\\s*(-?\\d+)"));
    return pattern.match(info).captured(1).toInt();
  };
  const QString extents = run(QStringLiteral("xprop"),
                              {QStringLiteral("-id"), id_, QStringLiteral("_NET_FRAME_EXTENTS")});
  const QRegularExpressionMatch margins =
      QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)")).match(extents);
  const int left = margins.captured(1).toInt();
  const int right = margins.captured(2).toInt();
  const int top = margins.captured(3).toInt();
  const int bottom = margins.captured(4).toInt();
  return QRect(field("Absolute upper-left X") - left, field("Absolute upper-left Y") - top,
               field("Width") + left + right, field("Height") + top + bottom);
}

// Busy processes beside the test for as long as it lives (they end with it,
// however it ends).
class CpuLoad {
 public:
  explicit CpuLoad(int processes) {
    for (int i = 0; i < processes; ++i) {
      auto process = std::make_unique<QProcess>();
      process->start(QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"), QStringLiteral("while kill -0 $PPID; do :; done")});
      processes_.push_back(std::move(process));
    }
  }
  ~CpuLoad() {
    for (const auto& process : processes_) {
      process->kill();
      process->waitForFinished(5000);
    }
  }
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;

 private:
  std::vector<std::unique_ptr<QProcess>> processes_;
};

// Where window `id` settles on the screen (the same frame for half a
// second), as the user sees it.
QRect SettledFrame(WId id) {
  QRect last;
  int same = 0;
  WaitUntil(
      [&] {
        const QRect now = FrameOnScreen(id);
        same = !now.isNull() && now == last ? same + 1 : 0;
        last = now;
        QTest::qWait(50);
        return same >= 8;
      },
      10000);
  return last;
}

// The window frame, title bar included, settles in the middle of the screen
// on every opening, the first one included, to the pixel, also while the
// machine is busy beside it.
TEST_F(RealScreenTest, PreviewWindowOpensCentredFrameIncluded) {
  const QPoint screenCentre = main().screen()->geometry().center();
  const CpuLoad load(2);
  QStringList misses;
  for (int opening = 1; opening <= 50; ++opening) {
    QRect frame;
    WhenActive(preview(), [&] {
      frame = SettledFrame(preview().winId());
      preview().Button2Click();
    });
    ClickOn(*main().Button3);
    ASSERT_TRUE(WaitUntil([&] { return !frame.isNull() && !preview().isVisible(); }, 30000))
        << "opening " << opening;
    const QPoint off = frame.center() - screenCentre;
    if (off != QPoint() || frame.height() <= preview().height()) {
      misses << QStringLiteral("opening %1: frame %2,%3 %4x%5")
                    .arg(opening)
                    .arg(frame.x())
                    .arg(frame.y())
                    .arg(frame.width())
                    .arg(frame.height());
    }
  }
  EXPECT_TRUE(misses.isEmpty()) << misses.join(QStringLiteral("; ")).toStdString();
}

// With an existing destination the overwrite question comes first; once it
// is answered OK, the progress dialog has the keyboard, on its Cancel button.
TEST_F(RealScreenTest, KeysCancelAfterTheOverwriteQuestion) {
  main().SetMessageBoxes(nullptr);  // the real question box, answered by keys
  WriteFileBytes(scratch_.Path("take.wav"),
                 Riff(Chunk("fmt ", FmtBody()) + Chunk("data", LoudSamples(44100 * 2 * 6))));
  main().Edit1->setText(QString::fromStdString(scratch_.Path("take.wav")));
  main().Edit2->setText(QString::fromStdString(scratch_.Path("loud.wav")));
  for (const QString& key : {QStringLiteral("space"), QStringLiteral("Return")}) {
    SCOPED_TRACE(key.toStdString());
    WriteFileBytes(scratch_.Path("loud.wav"), "an earlier take");
    auto* question = new QTimer(&main());
    QObject::connect(question, &QTimer::timeout, &main(), [question] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isActiveWindow()) return;
      question->deleteLater();
      question->stop();
      Keys(QStringLiteral("Return"));
    });
    question->start(20);
    // Inside the run, at its first block: the user presses the key.
    bool cancelHadTheKeyboard = false;
    bool reached = false;
    const QMetaObject::Connection atFirstBlock = QObject::connect(
        calc().ProgressBar1, &QProgressBar::valueChanged, &calc(), [&](int position) {
          if (reached || position == 0) return;
          reached = true;
          cancelHadTheKeyboard =
              WaitUntil([&] { return calc().isActiveWindow() && calc().Button1->hasFocus(); });
          Keys(key);
          WaitUntil([&] { return calc().CancelRequested(); });
        });
    ClickOn(*main().Button4);
    ASSERT_TRUE(WaitUntil([&] { return reached && !calc().Busy() && !calc().isVisible(); }, 20000));
    QObject::disconnect(atFirstBlock);
    EXPECT_TRUE(cancelHadTheKeyboard) << "the main window kept the keyboard";
    EXPECT_TRUE(calc().CancelRequested()) << "the key did not press Cancel";
    QTest::qWait(300);  // the window manager's answers to the dialog's hiding
  }
}

// Tab to "関数プレビュー" and Enter opens the preview, as Space does.
TEST_F(RealScreenTest, EnterPressesTheFocusedButton) {
  bool opened = false;
  WhenActive(preview(), [&] {
    opened = true;
    preview().Button2Click();
  });
  ClickOn(*main().Edit3);
  Keys(QStringLiteral("Tab"));
  ASSERT_TRUE(WaitUntil([&] { return main().Button3->hasFocus(); }));
  Keys(QStringLiteral("Return"));
  EXPECT_TRUE(WaitUntil([&] { return opened && !preview().isVisible(); }, 10000));
}

}  // namespace
}  // namespace tarnwell::testing_support
