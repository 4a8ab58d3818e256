#include "toolkit/VForm.h"

#include <QGuiApplication>
#include <QScreen>

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QDate>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <utility>

#include "containers/StringList.h"
#include "toolkit/QtText.h"

namespace dunmarrow {

namespace {

// The property that marks a list view showing check boxes.
constexpr char kCheckBoxesProperty[] = "dunmarrowCheckBoxes";
constexpr std::string_view kPleaseEnter = "Please, enter %s";

TMessageBoxAnswerer& Answerer() {
  static TMessageBoxAnswerer answerer;
  return answerer;
}

// Lower-cases A to Z only, as list captions and drop-down entries are compared.
QString LowerAZ(QString s) {
  for (QChar& c : s) {
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + ('a' - 'A'));
  }
  return s;
}

// Suspends painting of a view for one batch of changes.
class TUpdateBatch {
 public:
  explicit TUpdateBatch(QWidget* widget) : FWidget(widget), FWasEnabled(widget->updatesEnabled()) {
    FWidget->setUpdatesEnabled(false);
  }
  ~TUpdateBatch() { FWidget->setUpdatesEnabled(FWasEnabled); }
  TUpdateBatch(const TUpdateBatch&) = delete;
  TUpdateBatch& operator=(const TUpdateBatch&) = delete;

 private:
  QWidget* FWidget;
  bool FWasEnabled;
};

bool IsChecked(const QTreeWidgetItem* item) { return item->checkState(0) == Qt::Checked; }

// A new last row, checkable when the view shows check boxes.
QTreeWidgetItem* AppendRow(QTreeWidget* listView, const QString& caption) {
  auto* item = new QTreeWidgetItem(listView);
  item->setText(0, caption);
  if (TVForm::ListViewCheckBoxes(listView)) {
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
  }
  return item;
}

// The first selected row in row order, or -1.
int FirstSelectedRow(const QTreeWidget* listView) {
  for (int i = 0; i < listView->topLevelItemCount(); ++i) {
    if (listView->topLevelItem(i)->isSelected()) return i;
  }
  return -1;
}

// Sub-items of a row are its texts after the caption; a QTreeWidgetItem keeps as many
// texts as were ever set on it.
int SubItemCount(const QTreeWidgetItem* item) { return std::max(0, item->columnCount() - 1); }

void SelectRow(QTreeWidget* listView, QTreeWidgetItem* item) {
  listView->setCurrentItem(item, 0, QItemSelectionModel::ClearAndSelect);
}

std::string RowKey(std::string_view name, int row, int column) {
  std::string key(name);
  key += '[' + std::to_string(row) + "][" + std::to_string(column) + ']';
  return key;
}

std::string CheckedKey(std::string_view name, int row) {
  std::string key(name);
  key += "Checked[" + std::to_string(row) + ']';
  return key;
}

// The row `row` of a view across its whole width, in viewport coordinates.
void RepaintRow(QAbstractItemView* view, int row) {
  if (view == nullptr || view->model() == nullptr || row < 0 || row >= view->model()->rowCount())
    return;
  QRect rect = view->visualRect(view->model()->index(row, 0));
  rect.setLeft(0);
  rect.setRight(view->viewport()->width());
  view->viewport()->update(rect);
}

// The local files a drag carries, in the file manager's order.
std::vector<std::string> DroppedFiles(const QMimeData* mime) {
  std::vector<std::string> files;
  if (mime == nullptr || !mime->hasUrls()) return files;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
  }
  return files;
}

}  // namespace

std::string FormatText(std::string_view format, std::initializer_list<TFormatArg> args) {
  std::string result;
  result.reserve(format.size());
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      const char conversion = format[i + 1];
      if (conversion == '%') {
        result += '%';
        ++i;
        continue;
      }
      if ((conversion == 's' || conversion == 'd') && next != args.end()) {
        result += next->Text();
        ++next;
        ++i;
        continue;
      }
    }
    result += c;
  }
  return result;
}

// ---- TWinProcHandler ----

TWinProcHandler::TWinProcHandler(QWidget* control, TCustomWndMethod customWndProc,
                                 std::unique_ptr<TWinProcHandler> nextHandler)
    : FControl(control), FNextHandler(std::move(nextHandler)), FCustomWndProc(std::move(customWndProc)) {
  if (auto* area = qobject_cast<QAbstractScrollArea*>(control)) FViewport = area->viewport();
  if (FNextHandler) FNextHandler->Uninstall();
  Install();
}

TWinProcHandler::~TWinProcHandler() {
  Uninstall();
  FNextHandler.reset();
}

void TWinProcHandler::Install() {
  if (FControl) FControl->installEventFilter(this);
  if (FViewport) FViewport->installEventFilter(this);
}

void TWinProcHandler::Uninstall() {
  if (FControl) FControl->removeEventFilter(this);
  if (FViewport) FViewport->removeEventFilter(this);
}

bool TWinProcHandler::WndProc(QEvent& msg) {
  if (FCustomWndProc && FCustomWndProc(FControl, this, msg)) return true;
  return InheritedWndProc(msg);
}

bool TWinProcHandler::InheritedWndProc(QEvent& msg) {
  return FNextHandler ? FNextHandler->WndProc(msg) : false;
}

bool TWinProcHandler::eventFilter(QObject* watched, QEvent* event) {
  if (event != nullptr && FControl && (watched == FControl || (FViewport && watched == FViewport)))
    return WndProc(*event);
  return QObject::eventFilter(watched, event);
}

// ---- TVForm: message boxes ----

TVForm::TVForm(QWidget* parent) : QDialog(parent) {}

TVForm::~TVForm() {
  // In list order, each chain restoring its control, while the controls still exist.
  for (auto& hook : FSubClassedCtrls) hook.reset();
  FSubClassedCtrls.clear();
}

void TVForm::SetMessageBoxAnswerer(TMessageBoxAnswerer answerer) {
  Answerer() = std::move(answerer);
}

QMessageBox::StandardButton TVForm::ShowMessageBox(TMessageKind kind, std::string_view title,
                                                   std::string_view text) {
  if (Answerer()) return Answerer()(*this, kind, std::string(title), std::string(text));
  QMessageBox::Icon icon = QMessageBox::Information;
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  switch (kind) {
    case TMessageKind::mkError:
      icon = QMessageBox::Critical;
      break;
    case TMessageKind::mkInformation:
      icon = QMessageBox::Information;
      break;
    case TMessageKind::mkWarning:
      icon = QMessageBox::Warning;
      break;
    case TMessageKind::mkConfirm:
      icon = QMessageBox::Question;
      buttons = QMessageBox::Yes | QMessageBox::No;
      break;
  }
  QMessageBox box(icon, ToQ(title), ToQ(text), buttons, this);
  // A file name or a value must never be read as markup.
  box.setTextFormat(Qt::PlainText);
  const int result = box.exec();
  return static_cast<QMessageBox::StandardButton>(result);
}

void TVForm::ErrorMessage(std::string_view message) {
  ShowMessageBox(TMessageKind::mkError, windowTitle().toStdString(), message);
}
void TVForm::ErrorMessage(std::string_view format, std::initializer_list<TFormatArg> args) {
  ErrorMessage(FormatText(format, args));
}
void TVForm::ErrorMessage(std::string_view title, std::string_view format,
                          std::initializer_list<TFormatArg> args) {
  ShowMessageBox(TMessageKind::mkError, title, FormatText(format, args));
}

void TVForm::Information(std::string_view message) {
  ShowMessageBox(TMessageKind::mkInformation, windowTitle().toStdString(), message);
}
void TVForm::Information(std::string_view format, std::initializer_list<TFormatArg> args) {
  Information(FormatText(format, args));
}
void TVForm::Information(std::string_view title, std::string_view format,
                         std::initializer_list<TFormatArg> args) {
  ShowMessageBox(TMessageKind::mkInformation, title, FormatText(format, args));
}

void TVForm::Warning(std::string_view message) {
  ShowMessageBox(TMessageKind::mkWarning, windowTitle().toStdString(), message);
}
void TVForm::Warning(std::string_view format, std::initializer_list<TFormatArg> args) {
  Warning(FormatText(format, args));
}
void TVForm::Warning(std::string_view title, std::string_view format,
                     std::initializer_list<TFormatArg> args) {
  ShowMessageBox(TMessageKind::mkWarning, title, FormatText(format, args));
}

bool TVForm::Confirm(std::string_view message) {
  return ShowMessageBox(TMessageKind::mkConfirm, windowTitle().toStdString(), message) ==
         QMessageBox::Yes;
}
bool TVForm::Confirm(std::string_view format, std::initializer_list<TFormatArg> args) {
  return Confirm(FormatText(format, args));
}
bool TVForm::Confirm(std::string_view title, std::string_view format,
                     std::initializer_list<TFormatArg> args) {
  return ShowMessageBox(TMessageKind::mkConfirm, title, FormatText(format, args)) ==
         QMessageBox::Yes;
}

// ---- Input checks ----

bool TVForm::WarnPleaseEnter(std::string_view enterValues) {
  Warning(kPleaseEnter, {enterValues});
  return false;
}

bool TVForm::WarnPleaseEnter(std::string_view title, std::string_view enterValues) {
  Warning(title, kPleaseEnter, {enterValues});
  return false;
}

bool TVForm::CheckIf(bool expression, std::string_view name) {
  if (!expression) WarnPleaseEnter(name);
  return expression;
}

bool TVForm::CheckNotEmpty(std::string_view value, std::string_view name) {
  return CheckIf(!value.empty(), name);
}

namespace {

bool StrToInt32(std::string_view value, std::int32_t& result) {
  bool ok = false;
  const int parsed = ToQ(value).trimmed().toInt(&ok, 10);
  if (ok) result = parsed;
  return ok;
}

}  // namespace

bool TVForm::CheckStrToInt(std::string_view value, std::string_view name) {
  std::int32_t parsed = 0;
  return CheckIf(StrToInt32(value, parsed), name);
}

bool TVForm::CheckStrToInt(std::string_view value, std::string_view name, std::int32_t min) {
  std::int32_t parsed = 0;
  const bool ok = StrToInt32(value, parsed) && parsed >= min;
  return CheckIf(ok, std::string(name) + " (>= " + std::to_string(min) + ")");
}

bool TVForm::CheckStrToInt(std::string_view value, std::string_view name, std::int32_t min,
                           std::int32_t max) {
  std::int32_t parsed = 0;
  const bool ok = StrToInt32(value, parsed) && parsed >= min && parsed <= max;
  return CheckIf(ok, std::string(name) + " (>= " + std::to_string(min) + ", <= " +
                         std::to_string(max) + ")");
}

bool TVForm::CheckListNotEmpty(const TStringList& list, std::string_view name, bool notEmptyLines) {
  bool ok = list.Count() > 0;
  if (ok && notEmptyLines) {
    ok = false;
    for (int i = 0; i < list.Count() && !ok; ++i) ok = !list.Strings(i).empty();
  }
  return CheckIf(ok, name);
}

bool TVForm::CheckListItemNotExists(QTreeWidget* listView, int itemIndex, std::string_view caption,
                                    bool insensitive, std::string_view name) {
  const int found = FindListItem(listView, caption, insensitive);
  if (found == -1 || found == itemIndex) return true;
  Warning("%s \"%s\" already exists.", {name, caption});
  return false;
}

bool TVForm::CheckListItemsChecked(QTreeWidget* listView, std::string_view warning) {
  if (CheckedCount(listView) > 0) return true;
  if (!warning.empty()) Warning(warning);
  return false;
}

// ---- List views ----

void TVForm::SetListViewCheckBoxes(QTreeWidget* listView, bool checkBoxes) {
  listView->setProperty(kCheckBoxesProperty, checkBoxes);
  for (int i = 0; i < listView->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = listView->topLevelItem(i);
    if (checkBoxes) {
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      if (!item->data(0, Qt::CheckStateRole).isValid()) item->setCheckState(0, Qt::Unchecked);
    } else {
      item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
      item->setData(0, Qt::CheckStateRole, QVariant());
    }
  }
}

bool TVForm::ListViewCheckBoxes(const QTreeWidget* listView) {
  return listView->property(kCheckBoxesProperty).toBool();
}

QTreeWidgetItem* TVForm::AddListItem(QTreeWidget* listView, const std::vector<std::string>& texts) {
  if (texts.empty()) return nullptr;
  TUpdateBatch batch(listView);
  QTreeWidgetItem* item = AppendRow(listView, ToQ(texts[0]));
  for (int i = 1; i < listView->columnCount(); ++i) {
    item->setText(i, static_cast<std::size_t>(i) < texts.size() ? ToQ(texts[i]) : QString());
  }
  SelectRow(listView, item);
  return item;
}

void TVForm::UpdateSelected(QTreeWidget* listView, const std::vector<std::string>& texts) {
  const int row = FirstSelectedRow(listView);
  if (texts.empty() || row < 0) return;
  TUpdateBatch batch(listView);
  QTreeWidgetItem* item = listView->topLevelItem(row);
  item->setText(0, ToQ(texts[0]));
  for (int i = 1; i < listView->columnCount(); ++i) {
    if (static_cast<std::size_t>(i) < texts.size())
      item->setText(i, ToQ(texts[i]));
    else if (SubItemCount(item) < i)
      item->setText(i, QString());
  }
}

int TVForm::FindListItem(const QTreeWidget* listView, std::string_view caption, bool insensitive) {
  const QString wanted = insensitive ? LowerAZ(ToQ(caption)) : ToQ(caption);
  for (int i = 0; i < listView->topLevelItemCount(); ++i) {
    const QString text = listView->topLevelItem(i)->text(0);
    if ((insensitive ? LowerAZ(text) : text) == wanted) return i;
  }
  return -1;
}

bool TVForm::DeleteSelected(QTreeWidget* listView, std::string_view confirmTitle) {
  const int index = FirstSelectedRow(listView);
  if (index < 0) return false;
  const std::string caption = listView->topLevelItem(index)->text(0).toStdString();
  if (!Confirm(confirmTitle, "Delete \"%s\".\n\nAre you sure?", {caption})) return false;
  {
    TUpdateBatch batch(listView);
    for (int i = listView->topLevelItemCount() - 1; i >= 0; --i) {
      if (listView->topLevelItem(i)->isSelected()) delete listView->takeTopLevelItem(i);
    }
  }
  const int count = listView->topLevelItemCount();
  if (index < count)
    SelectRow(listView, listView->topLevelItem(index));
  else if (index > 0 && count > 0)
    SelectRow(listView, listView->topLevelItem(count - 1));
  return true;
}

void TVForm::FillCheckedListView(QTreeWidget* listView, const TStringList& checkedItems,
                                 const TStringList& allItems) {
  TUpdateBatch batch(listView);
  listView->clear();
  for (int i = 0; i < allItems.Count(); ++i) {
    QTreeWidgetItem* item = AppendRow(listView, ToQ(allItems.Strings(i)));
    item->setCheckState(0, checkedItems.IndexOf(allItems.Strings(i)) >= 0 ? Qt::Checked : Qt::Unchecked);
  }
}

void TVForm::GetAllListItems(const QTreeWidget* listView, TStringList& allItems) {
  allItems.Clear();
  for (int i = 0; i < listView->topLevelItemCount(); ++i)
    allItems.Add(listView->topLevelItem(i)->text(0).toStdString());
}

void TVForm::GetCheckedListItems(const QTreeWidget* listView, TStringList& checkedItems) {
  checkedItems.Clear();
  for (int i = 0; i < listView->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = listView->topLevelItem(i);
    if (IsChecked(item)) checkedItems.Add(item->text(0).toStdString());
  }
}

void TVForm::DeleteAllListItems(QTreeWidget* listView) {
  TUpdateBatch batch(listView);
  for (int i = listView->topLevelItemCount() - 1; i >= 0; --i) delete listView->takeTopLevelItem(i);
}

void TVForm::DeleteCheckedListItems(QTreeWidget* listView) {
  TUpdateBatch batch(listView);
  for (int i = listView->topLevelItemCount() - 1; i >= 0; --i) {
    if (IsChecked(listView->topLevelItem(i))) delete listView->takeTopLevelItem(i);
  }
}

void TVForm::CheckAllListItems(QTreeWidget* listView) {
  for (int i = 0; i < listView->topLevelItemCount(); ++i)
    listView->topLevelItem(i)->setCheckState(0, Qt::Checked);
}

void TVForm::UnCheckAllListItems(QTreeWidget* listView) {
  for (int i = 0; i < listView->topLevelItemCount(); ++i)
    listView->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
}

void TVForm::SelectAllListItems(QTreeWidget* listView) {
  for (int i = 0; i < listView->topLevelItemCount(); ++i) listView->topLevelItem(i)->setSelected(true);
}

void TVForm::UnSelectAllListItems(QTreeWidget* listView) {
  for (int i = 0; i < listView->topLevelItemCount(); ++i) listView->topLevelItem(i)->setSelected(false);
}

int TVForm::CheckedCount(const QTreeWidget* listView) {
  int count = 0;
  for (int i = 0; i < listView->topLevelItemCount(); ++i) count += IsChecked(listView->topLevelItem(i));
  return count;
}

int TVForm::CheckedCount(const QListWidget* listBox) {
  int count = 0;
  for (int i = 0; i < listBox->count(); ++i) count += listBox->item(i)->checkState() == Qt::Checked;
  return count;
}

void TVForm::ListViewSelectItem(QAbstractItemView* listView, int& selectedItemIndex, int /*item*/,
                                bool /*selected*/) {
  int current = -1;
  if (listView->selectionModel() != nullptr) {
    for (const QModelIndex& index : listView->selectionModel()->selectedIndexes()) {
      if (current < 0 || index.row() < current) current = index.row();
    }
  }
  if (current == selectedItemIndex) return;
  RepaintRow(listView, selectedItemIndex);
  selectedItemIndex = current;
}

void TVForm::ListViewChange(QAbstractItemView* sender, int item, int /*change*/) {
  RepaintRow(sender, item);
}

// ---- Drop-down lists ----

bool TVForm::SetComboText(QComboBox* comboBox, std::string_view text) {
  const QString wanted = LowerAZ(ToQ(text));
  for (int i = 0; i < comboBox->count(); ++i) {
    if (LowerAZ(comboBox->itemText(i)) == wanted) {
      comboBox->setCurrentIndex(i);
      return true;
    }
  }
  comboBox->setCurrentIndex(-1);
  return false;
}

bool TVForm::SetComboIndex(QComboBox* comboBox, int index) {
  const bool ok = index >= 0 && index < comboBox->count();
  comboBox->setCurrentIndex(ok ? index : -1);
  return ok;
}

// ---- Texts and paths ----

std::string TVForm::EncodeValue(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '\t': result += "\\t"; break;
      case '\n': result += "\\n"; break;
      case '\r': result += "\\r"; break;
      case '\\': result += "\\\\"; break;
      default: result += c;
    }
  }
  return result;
}

std::string TVForm::DecodeValue(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      switch (next) {
        case 'n': result += '\n'; break;
        case 'r': result += '\r'; break;
        case 't': result += '\t'; break;
        default: result += next;
      }
    } else {
      result += value[i];
    }
  }
  return result;
}

void TVForm::SaveListView(const QTreeWidget* listView, TStringList& lst, std::string_view name) {
  const bool checkBoxes = ListViewCheckBoxes(listView);
  const int rows = listView->topLevelItemCount();
  for (int k = 1; k <= rows; ++k) {
    const QTreeWidgetItem* item = listView->topLevelItem(k - 1);
    lst.SetValues(RowKey(name, k, 0), EncodeValue(item->text(0).toStdString()));
    for (int c = 1; c < listView->columnCount() && SubItemCount(item) >= c; ++c)
      lst.SetValues(RowKey(name, k, c), EncodeValue(item->text(c).toStdString()));
    if (checkBoxes) lst.SetValues(CheckedKey(name, k), IsChecked(item) ? "1" : "0");
  }
  lst.SetValues(std::string(name) + "N", std::to_string(rows));
}

void TVForm::LoadListView(QTreeWidget* listView, const TStringList& lst, std::string_view name) {
  TUpdateBatch batch(listView);
  std::int32_t count = 0;
  if (!StrToInt32(lst.Values(std::string(name) + "N"), count)) count = 0;
  const bool checkBoxes = ListViewCheckBoxes(listView);
  for (int i = 1; i <= count; ++i) {
    const std::string caption = DecodeValue(lst.Values(RowKey(name, i, 0)));
    if (caption.empty()) continue;
    QTreeWidgetItem* item = AppendRow(listView, ToQ(caption));
    for (int c = 1; c < listView->columnCount(); ++c)
      item->setText(c, ToQ(DecodeValue(lst.Values(RowKey(name, i, c)))));
    if (checkBoxes)
      item->setCheckState(0, lst.Values(CheckedKey(name, i)) == "1" ? Qt::Checked : Qt::Unchecked);
  }
}

std::string TVForm::FormatCopyright(int startYear, std::string_view companyName) {
  return FormatCopyright(startYear, companyName, QDate::currentDate().year());
}

std::string TVForm::FormatCopyright(int startYear, std::string_view companyName, int currentYear) {
  std::string years = std::to_string(startYear);
  if (currentYear != startYear) {
    const int lastTwo = ((currentYear % 100) + 100) % 100;
    years += '-';
    if (lastTwo < 10) years += '0';
    years += std::to_string(lastTwo);
  }
  return "Copyright \u00A9 " + years + " " + std::string(companyName);
}

std::string TVForm::FormatEdition(int bits) { return FormatText("%d-Bit Edition", {bits}); }

void TVForm::ExploreToFile(std::string_view fileName) {
  if (fileName.empty()) return;
  const QFileInfo file(ToQ(fileName));
  // Ask the desktop's file manager to show the file selected. The name travels as a URL
  // argument of a D-Bus call, never through a shell, so no name can change what runs.
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected() && bus.interface() != nullptr &&
      bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1"))) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file.absoluteFilePath()).toString()} << QString();
    if (bus.send(call)) return;
  }
  // No file manager to select the file: open the folder holding it.
  QDesktopServices::openUrl(QUrl::fromLocalFile(file.absolutePath()));
}

std::string TVForm::BuildFilePath(std::string_view dir, std::string_view fileName) {
  if (dir.empty()) return std::string(fileName);
  std::string path(dir);
  path += '/';
  path += fileName;
  return path;
}

void TVForm::CenterOnScreen() {
  QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : nullptr;
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  move(screen->availableGeometry().center() - rect().center());
}

void TVForm::EnableControls(bool enabled, std::initializer_list<QWidget*> controls) {
  for (QWidget* control : controls) {
    if (control != nullptr) control->setEnabled(enabled);
  }
}

// ---- Hooks and file dropping ----

TWinProcHandler* TVForm::SubClass(QWidget* control, TCustomWndMethod customWndProc) {
  if (control == nullptr) return nullptr;
  auto found = std::find_if(FSubClassedCtrls.begin(), FSubClassedCtrls.end(),
                            [control](const auto& hook) { return hook && hook->Control() == control; });
  std::unique_ptr<TWinProcHandler> older;
  if (found != FSubClassedCtrls.end()) older = std::move(*found);
  auto hook = std::make_unique<TWinProcHandler>(control, std::move(customWndProc), std::move(older));
  TWinProcHandler* result = hook.get();
  if (found != FSubClassedCtrls.end())
    *found = std::move(hook);
  else
    FSubClassedCtrls.push_back(std::move(hook));
  return result;
}

void TVForm::EnableDroppingFile(QWidget* control) {
  if (control == nullptr) return;
  if (std::find(FDropFileCtrls.begin(), FDropFileCtrls.end(), control) != FDropFileCtrls.end()) return;
  FDropFileCtrls.emplace_back(control);
  control->setAcceptDrops(true);
  if (auto* area = qobject_cast<QAbstractScrollArea*>(control)) area->viewport()->setAcceptDrops(true);
  if (isVisible()) HookDropTarget(control);
}

void TVForm::HookDropTarget(QWidget* control) {
  if (std::find(FDropHookedCtrls.begin(), FDropHookedCtrls.end(), control) != FDropHookedCtrls.end())
    return;
  FDropHookedCtrls.emplace_back(control);
  SubClass(control, [this](QWidget* ctrl, TWinProcHandler* handler, QEvent& msg) {
    return HandleDropFiles(ctrl, handler, msg);
  });
}

void TVForm::showEvent(QShowEvent* event) {
  for (const QPointer<QWidget>& control : FDropFileCtrls) {
    if (control) HookDropTarget(control);
  }
  QDialog::showEvent(event);
}

bool TVForm::HandleDropFiles(QWidget* control, TWinProcHandler* handler, QEvent& msg) {
  switch (msg.type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto& drag = static_cast<QDragMoveEvent&>(msg);
      if (DroppedFiles(drag.mimeData()).empty()) return false;
      drag.acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto& drop = static_cast<QDropEvent&>(msg);
      const std::vector<std::string> files = DroppedFiles(drop.mimeData());
      if (files.empty()) return false;
      auto* listView = qobject_cast<QTreeWidget*>(control);
      auto* edit = qobject_cast<QLineEdit*>(control);
      auto* memo = qobject_cast<QPlainTextEdit*>(control);
      for (const std::string& file : files) {
        if (listView != nullptr)
          DoDropFileItem(listView, file);
        else if (edit != nullptr)
          DoDropFile(edit, file);
      }
      if (memo != nullptr) DoDropFiles(memo, files);
      drop.acceptProposedAction();
      // The older hooks still see the drop; the control's own handler must not, as it
      // would insert the names as text once more.
      handler->InheritedWndProc(msg);
      return true;
    }
    default:
      return false;
  }
}

void TVForm::DoDropFileItem(QTreeWidget* listView, const std::string& fileName) {
  bool handled = false;
  if (FOnDropFileItem) FOnDropFileItem(listView, fileName, handled);
  if (!handled && listView != nullptr) {
    QTreeWidgetItem* item = AppendRow(listView, ToQ(fileName));
    DoFileItemDropped(listView, fileName, item);
  }
}

void TVForm::DoDropFile(QLineEdit* edit, const std::string& fileName) {
  bool handled = false;
  if (FOnDropFile) FOnDropFile(edit, fileName, handled);
  if (!handled) {
    if (edit != nullptr) edit->setText(ToQ(fileName));
    DoFileDropped(edit, fileName);
  }
}

void TVForm::DoDropFiles(QPlainTextEdit* memo, const std::vector<std::string>& files) {
  bool handled = false;
  if (FOnDropFiles) FOnDropFiles(memo, files, handled);
  if (!handled && memo != nullptr) {
    for (const std::string& file : files) memo->appendPlainText(ToQ(file));
    DoFilesDropped(memo, files);
  }
}

void TVForm::DoFileItemDropped(QTreeWidget* listView, const std::string& fileName,
                               QTreeWidgetItem* listItem) {
  if (FOnFileItemDropped) FOnFileItemDropped(listView, fileName, listItem);
}

void TVForm::DoFileDropped(QLineEdit* edit, const std::string& fileName) {
  if (FOnFileDropped) FOnFileDropped(edit, fileName);
}

void TVForm::DoFilesDropped(QPlainTextEdit* memo, const std::vector<std::string>& files) {
  if (FOnFilesDropped) FOnFilesDropped(memo, files);
}

}  // namespace dunmarrow
