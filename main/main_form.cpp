#include "main/main_form.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QWindow>
#include <iterator>

#include "core/jobs/conversion.h"
#include "core/law/labels.h"
#include "main/long_path.h"
#include "main/path_text.h"
#include "platform/paths.h"
#include "preview/bitmap_view.h"
#include "preview/canvas.h"
#include "preview/preview_form.h"
#include "preview/transfer_curve.h"
#include "progress/calc_form.h"
#include "progress/designed_texts.h"
#include "progress/run_host.h"
#include "progress/window_look.h"

TMainForm1* MainForm1 = nullptr;

namespace {

using tarnwell::ui::PlaceButton;
using tarnwell::ui::PlaceLabel;

// The window's whole size, frame and title bar included.
constexpr int kDesignedWidth = 438;
constexpr int kDesignedHeight = 188;

constexpr char kHelpText[] =
    "Tarnwell - wave ファイルのレベル圧縮ソフト Ver1.00  by Pelko\n"
    "\n"
    "【機能】\n"
    "\n"
    "生録等でキャプチャーしたwave形式のファイルの音量を上げる変換を行います。"
    "音量を上げる際に、なめらかにリミッターを掛けるので、"
    "16bitの範囲を超えるような操作をしても、ひずみが少ないのが特徴です。\n"
    "\n"
    "使い方は、\n"
    "　　(1) 変換元ファイル、変換先ファイルを指定する。\n"
    "　　(2) 増幅率をパーセントで指定する。\n"
    "　　(3) 変換実行を、クリックする。\n"
    "\n"
    "関数プレビューは、実際に変換される関数の式を示します。"
    "ファイルのドラッグ＆ドロップは、変換元ファイルに反映されます。"
    "扱えるwaveファイル形式は、16bit 44.1kHz STEREOのみです。\n";

// Field text is not the path itself: bytes that form no UTF-8 character are held there as
// set-aside code points, so a path read from a field must pass through here before it names a
// file.
std::string LocalPath(const QString& text) {
  return tarnwell::ui::PathFromText(text);
}

QString FromLocalPath(const std::string& path) {
  return tarnwell::ui::TextFromPath(path);
}

// A dropped file's path as its bytes: the URL keeps a name that is not UTF-8
// percent-encoded, where toLocalFile() would put U+FFFD.
std::string DroppedPath(const QUrl& url) {
  return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

// Where a Browse dialog starts: the folder of a field's path ("/wav/song.wav"
// gives "/wav"), or "" for a bare name, with which the dialog picks its own.
QString FolderOf(const QLineEdit& edit) {
  return FromLocalPath(tarnwell::platform::ExtractFileDir(LocalPath(edit.text())));
}

// The parent owns the field and deletes it.
QLineEdit* PlaceEdit(QWidget& parent, const QRect& geometry) {
  auto* edit = new QLineEdit(&parent);
  edit->setGeometry(geometry);
  // A file dropped on a field goes to the window, which takes it as the source.
  edit->setAcceptDrops(false);
  return edit;
}

// A null CalcForm counts as nothing running, so the window can close even when main() has not set
// the pointer or has cleared it.
bool OperationRunning() {
  return CalcForm != nullptr && CalcForm->Busy();
}

}  // namespace

// The order matters: the tab order and the event filters need the controls that SetupFields and
// SetupButtons create, and FormCreate writes into Edit1 and Edit2. The control pointers hold no
// usable value before those two steps have run.
TMainForm1::TMainForm1(const std::optional<std::string>& firstArgument)
    : realBoxes_(this), realDialogs_(this), boxes_(&realBoxes_), dialogs_(&realDialogs_) {
  SetupWindow();
  SetupFields();
  SetupButtons();
  SetupTabOrder();
  SetupEnterOnButtons();
  FormCreate(firstArgument);
}

void TMainForm1::SetupWindow() {
  setWindowTitle(QString::fromUtf8(tarnwell::ui::kApplicationTitle));
  tarnwell::ui::ApplyFormLook(*this);
  move(217, 153);
  // This sizes the area inside the frame for now; FitFrameToDesignedSize takes the frame off once
  // its margins are known.
  resize(kDesignedWidth, kDesignedHeight);
}

void TMainForm1::SetupFields() {
  Label1 = PlaceLabel(*this, QStringLiteral("変換元ファイル指定"), 8, 8);
  Edit1 = PlaceEdit(*this, QRect(16, 24, 225, 20));
  tarnwell::ui::TakeTaggedCharactersWhole(*Edit1);
  Button1 = PlaceButton(*this, QStringLiteral("参照"), QRect(248, 24, 49, 17));
  Label2 = PlaceLabel(*this, QStringLiteral("変換先ファイル指定"), 8, 48);
  Edit2 = PlaceEdit(*this, QRect(16, 64, 225, 20));
  tarnwell::ui::TakeTaggedCharactersWhole(*Edit2);
  Button2 = PlaceButton(*this, QStringLiteral("参照"), QRect(248, 64, 49, 17));
  Label3 = PlaceLabel(*this, QStringLiteral("増幅率"), 8, 96);
  Edit3 = PlaceEdit(*this, QRect(16, 112, 57, 20));
  Edit3->setText(QStringLiteral("100"));
  Label4 = new QLabel(this);
  Label4->setFont(tarnwell::ui::FormFont(13));
  Label4->move(80, 112);
  tarnwell::ui::SetCaption(*Label4, QStringLiteral("［％］"));
  connect(Button1, &QPushButton::clicked, this, &TMainForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TMainForm1::Button2Click);
}

void TMainForm1::SetupButtons() {
  Button3 = PlaceButton(*this, QStringLiteral("関数プレビュー"), QRect(128, 104, 97, 33));
  Button4 = PlaceButton(*this, QStringLiteral("変換実行"), QRect(320, 16, 97, 33));
  Button5 = PlaceButton(*this, QStringLiteral("閉じる"), QRect(320, 64, 97, 33));
  Button6 = PlaceButton(*this, QStringLiteral("ヘルプ"), QRect(320, 112, 97, 33));
  connect(Button3, &QPushButton::clicked, this, &TMainForm1::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TMainForm1::Button4Click);
  connect(Button5, &QPushButton::clicked, this, &TMainForm1::Button5Click);
  connect(Button6, &QPushButton::clicked, this, &TMainForm1::Button6Click);
}

void TMainForm1::SetupTabOrder() {
  QWidget* const order[] = {Edit1,   Button1, Edit2,   Button2, Edit3,
                            Button3, Button4, Button5, Button6};
  // Linking each neighbouring pair makes one chain from Edit1 to Button6, whatever order the
  // controls were created in.
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

// Enter on a focused button presses it, as on the designed platform; Qt's
// buttons outside a dialog answer to Space alone.
void TMainForm1::SetupEnterOnButtons() {
  for (QPushButton* button : {Button1, Button2, Button3, Button4, Button5, Button6})
    button->installEventFilter(this);
}

bool TMainForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  auto* button = qobject_cast<QPushButton*>(watched);
  // Enter on the keypad carries KeypadModifier, so that bit is masked out first. With Shift, Ctrl
  // or another modifier held, the key is left to the usual handling.
  if (!enter || button == nullptr || (key->modifiers() & ~Qt::KeypadModifier) != 0)
    return QWidget::eventFilter(watched, event);
  button->click();
  // True ends the event here, so the button does not see the same key as well.
  return true;
}

// Sets the starting state. An argument replaces the "/" in Edit1 but leaves srcChosen_ false,
// since that flag is set by Browse alone.
void TMainForm1::FormCreate(const std::optional<std::string>& firstArgument) {
  law_.fullScale = 32768.0;
  law_.ampPercent = 100.0;  // what Edit3 starts with
  srcChosen_ = false;
  dstChosen_ = false;
  Edit1->setText(QStringLiteral("/"));
  Edit2->setText(QStringLiteral("/"));
  setAcceptDrops(true);
  if (firstArgument) {
    Edit1->setText(FromLocalPath(tarnwell::SourcePathFromArgument(*firstArgument)));
  }
}

// The pointer is borrowed: the caller keeps the object alive for as long as it is set here.
void TMainForm1::SetMessageBoxes(tarnwell::MessageBoxes* boxes) {
  boxes_ = boxes != nullptr ? boxes : &realBoxes_;
}

void TMainForm1::SetFileDialogs(tarnwell::ui::FileDialogs* dialogs) {
  dialogs_ = dialogs != nullptr ? dialogs : &realDialogs_;
}

void TMainForm1::Button1Click() {
  // A field not yet filled by Browse borrows the other field's folder if that one was: after
  // "/wav/dst.wav" is chosen as destination, the first source dialog starts in "/wav". A typed or
  // dropped path sets no flag and does not count as chosen.
  const QLineEdit& folderField = (!srcChosen_ && dstChosen_) ? *Edit2 : *Edit1;
  const std::optional<QString> chosen = dialogs_->ChooseSource(FolderOf(folderField));
  // A cancelled dialog leaves both the field and its flag as they were.
  if (!chosen) return;
  Edit1->setText(*chosen);
  srcChosen_ = true;
}

void TMainForm1::Button2Click() {
  const QLineEdit& folderField = (!dstChosen_ && srcChosen_) ? *Edit1 : *Edit2;
  const std::optional<QString> chosen = dialogs_->ChooseDestination(FolderOf(folderField));
  if (!chosen) return;
  Edit2->setText(*chosen);
  dstChosen_ = true;
}

// Reads N from Edit3 into the law; why it was refused, after its message box.
tarnwell::Reason TMainForm1::ReadLaw() {
  const tarnwell::Reason refused =
      tarnwell::RefusalOf(tarnwell::ReadAmplification(law_, Edit3->text().toStdString()));
  if (refused != tarnwell::Reason::kNone)
    tarnwell::ui::ShowDesignedBox(Boxes(), tarnwell::Outcome::Failed(refused));
  return refused;
}

int TMainForm1::PrepareLaw() {
  return ReadLaw() == tarnwell::Reason::kNone ? 0 : 1;
}

tarnwell::Reason TMainForm1::FieldLaw::TakeLaw(tarnwell::GainLaw& law) {
  const tarnwell::Reason refused = form_.ReadLaw();
  if (refused == tarnwell::Reason::kNone) law = form_.law_;
  return refused;
}

void TMainForm1::Button3Click() {
  if (OperationRunning()) return;
  if (PrepareLaw() != 0) return;
  PreviewForm->ShowLawLabels(tarnwell::FormatLawLabels(law_));
  DrawTransferCurve();
  PreviewForm->SetScanInput(LocalPath(Edit1->text()), law_, Boxes());
  PreviewForm->ShowModal();
}

void TMainForm1::Button4Click() {
  if (OperationRunning()) return;
  tarnwell::ui::DialogRunHost host(*CalcForm, Boxes());
  FieldLaw law(*this);
  tarnwell::ConvertFile(LocalPath(Edit1->text()), LocalPath(Edit2->text()), law, host,
                        tarnwell::ShapeRules::kWindow);
}

void TMainForm1::Button6Click() {
  Boxes().ShowMessage(kHelpText);
}

// The transfer curve for the law as it stands, into the preview's Image1.
void TMainForm1::DrawTransferCurve() {
  tarnwell::Canvas canvas(PreviewForm->Image1Bitmap());
  tarnwell::DrawTransferCurve(canvas, law_);
  PreviewForm->Image1->update();
}

bool TMainForm1::event(QEvent* event) {
  // The margins may still be unknown at Show, so activation is tried too. After the first success
  // frameFitted_ ends the attempts, and later activations leave the size alone.
  const bool framed = event->type() == QEvent::Show || event->type() == QEvent::WindowActivate;
  if (framed && !frameFitted_) FitFrameToDesignedSize();
  return QWidget::event(event);
}

// The designed size counts the frame, which is known only once the window
// manager has framed the window.
void TMainForm1::FitFrameToDesignedSize() {
  const QWindow* window = windowHandle();
  if (window == nullptr) return;
  const QMargins frame = window->frameMargins();
  // Without margins frameFitted_ stays false, so the next Show or activation tries again.
  if (frame.isNull()) return;
  frameFitted_ = true;
  // With a frame of 4 at the left, right and bottom and 28 at the top, the inside becomes 438 - 8
  // = 430 by 188 - 32 = 156.
  resize(kDesignedWidth - frame.left() - frame.right(),
         kDesignedHeight - frame.top() - frame.bottom());
}

// Closing during a conversion cancels it; the window closes once the run has
// closed its files.
void TMainForm1::closeEvent(QCloseEvent* event) {
  if (!OperationRunning()) {
    event->accept();
    return;
  }
  event->ignore();
  // A further close request during the same run must neither press cancel again nor connect a
  // second close().
  if (closePending_) return;
  closePending_ = true;
  CalcForm->Button1Click();
  // This close() comes back through closeEvent, which accepts it if CalcForm is no longer busy.
  connect(CalcForm, &TCalcForm::OperationEnded, this, &QWidget::close, Qt::SingleShotConnection);
}

void TMainForm1::dragEnterEvent(QDragEnterEvent* event) {
  // Only the presence of URLs is tested here; their number and whether they are local is decided
  // in dropEvent.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

// Exactly one dropped file becomes the source, its path whole; several say
// nothing about which one is meant.
void TMainForm1::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  // In any other case Edit1 keeps its text, though the drop is still accepted.
  if (urls.size() == 1 && urls.first().isLocalFile())
    Edit1->setText(FromLocalPath(DroppedPath(urls.first())));
  event->acceptProposedAction();
}
