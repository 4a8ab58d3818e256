// TVForm: the base of every window. On top of QDialog it adds modal message boxes of
// four kinds, input checks that warn and return false, helpers for list views (the rows
// of a QTreeWidget: a caption in column 0 and one sub-item per further column),
// check-list boxes (a QListWidget with checkable entries) and drop-down lists
// (QComboBox), the escaping of settings values, a few text and path helpers, a chain of
// per-control event hooks and the acceptance of files dropped from the desktop's file
// manager onto list views, line edits and plain-text edits.
//
// Rules for callers: window thread only. Texts are UTF-8. A message box is modal and
// owned by the window; tests must answer it through SetMessageBoxAnswerer, or a headless
// run waits forever. Hooked controls stay owned by the form; a hook that outlives its
// control simply does nothing.
//
//   if (!CheckStrToInt(edtRows->text().toStdString(), "Max. View Rows", 1, 2147483647))
//     return;  // the warning was shown
//   if (Confirm("Replace %s?", {fileName})) ...
#ifndef DUNMARROW_TOOLKIT_VFORM_H_
#define DUNMARROW_TOOLKIT_VFORM_H_

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QAbstractItemView;
class QComboBox;
class QEvent;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace dunmarrow {

class TStringList;
class TVForm;
class TWinProcHandler;

// The four kinds of message box.
enum class TMessageKind { mkError, mkInformation, mkWarning, mkConfirm };

// One argument of a format overload: a text, or an integer written in decimal.
class TFormatArg {
 public:
  TFormatArg(std::string_view text) : FText(text) {}
  TFormatArg(const char* text) : FText(text != nullptr ? text : "") {}
  TFormatArg(const std::string& text) : FText(text) {}
  // Characters and flags are no numbers: "%d" with 'x' or true would be a slip.
  template <std::integral T>
    requires(!std::same_as<T, char> && !std::same_as<T, bool>)
  TFormatArg(T value) : FText(std::to_string(value)) {}

  const std::string& Text() const { return FText; }

 private:
  std::string FText;
};

// Builds a message from a printf-like format: each "%s" or "%d" takes the next argument
// (a text or an integer, written as it is), "%%" writes one "%". A specifier without an
// argument left stays as it is, and every other character is copied.
std::string FormatText(std::string_view format, std::initializer_list<TFormatArg> args);

// A hook's function: true when it has consumed the event, false to pass it on to the
// older hooks and then to the control itself.
using TCustomWndMethod =
    std::function<bool(QWidget* control, TWinProcHandler* handler, QEvent& msg)>;

// One hook on one control, installed as a Qt event filter (on a scroll area's viewport
// as well, where its mouse, paint and drop events arrive). Only the newest hook of a
// control is installed; it hands what it does not consume to the older one it owns.
class TWinProcHandler : public QObject {
 public:
  // Hooks `control`, taking over the older hook `nextHandler` (may be null) and removing
  // it from the control's filters, so this hook sees every event first.
  TWinProcHandler(QWidget* control, TCustomWndMethod customWndProc,
                  std::unique_ptr<TWinProcHandler> nextHandler);
  // Unhooks the control, then destroys the older hooks, each unhooking in turn: the
  // control is left with its own event handling.
  ~TWinProcHandler() override;
  TWinProcHandler(const TWinProcHandler&) = delete;
  TWinProcHandler& operator=(const TWinProcHandler&) = delete;

  // The hooked control; null once it has been destroyed.
  QWidget* Control() const { return FControl; }
  TWinProcHandler* NextHandler() const { return FNextHandler.get(); }
  const TCustomWndMethod& CustomWndProc() const { return FCustomWndProc; }

  // Gives the event to CustomWndProc; unless that consumed it, InheritedWndProc runs.
  // True when the event is finished.
  virtual bool WndProc(QEvent& msg);
  // Passes the event to the older hook, if any; false means the control's own
  // handler gets it.
  virtual bool InheritedWndProc(QEvent& msg);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Install();
  void Uninstall();

  QPointer<QWidget> FControl;
  QPointer<QWidget> FViewport;  // the control's viewport when it is a scroll area
  std::unique_ptr<TWinProcHandler> FNextHandler;
  TCustomWndMethod FCustomWndProc;
};

// Drop events: the "before" ones may take the drop over by setting `handled`.
using TDropFileItemEvent =
    std::function<void(QTreeWidget* listView, const std::string& fileName, bool& handled)>;
using TDropFileEvent =
    std::function<void(QLineEdit* edit, const std::string& fileName, bool& handled)>;
using TDropFilesEvent = std::function<void(QPlainTextEdit* memo,
                                           const std::vector<std::string>& files, bool& handled)>;
using TFileItemDroppedEvent = std::function<void(QTreeWidget* listView, const std::string& fileName,
                                                 QTreeWidgetItem* listItem)>;
using TFileDroppedEvent = std::function<void(QLineEdit* edit, const std::string& fileName)>;
using TFilesDroppedEvent =
    std::function<void(QPlainTextEdit* memo, const std::vector<std::string>& files)>;

// Answers a message box instead of showing it (tests): receives the owner, the kind, the
// title and the text and returns the button chosen.
using TMessageBoxAnswerer = std::function<QMessageBox::StandardButton(
    const TVForm& owner, TMessageKind kind, const std::string& title, const std::string& text)>;

template <class T>
concept TMessageText = std::convertible_to<const T&, std::string_view>;

class TVForm : public QDialog {
  Q_OBJECT

 public:
  explicit TVForm(QWidget* parent = nullptr);
  // Removes every hook (each control gets its own event handling back) before the
  // controls themselves are destroyed with the form.
  ~TVForm() override;

  // Message boxes, modal to this window and titled with its caption unless a title is
  // given. The format overloads build the text with FormatText; the title-and-message
  // overloads are templates so that a braced argument list always means a format.
  void ErrorMessage(std::string_view message);
  void ErrorMessage(std::string_view format, std::initializer_list<TFormatArg> args);
  template <TMessageText TTitle, TMessageText TMessage>
  void ErrorMessage(const TTitle& title, const TMessage& message) {
    ShowMessageBox(TMessageKind::mkError, title, message);
  }
  void ErrorMessage(std::string_view title, std::string_view format,
                    std::initializer_list<TFormatArg> args);

  void Information(std::string_view message);
  void Information(std::string_view format, std::initializer_list<TFormatArg> args);
  template <TMessageText TTitle, TMessageText TMessage>
  void Information(const TTitle& title, const TMessage& message) {
    ShowMessageBox(TMessageKind::mkInformation, title, message);
  }
  void Information(std::string_view title, std::string_view format,
                   std::initializer_list<TFormatArg> args);

  void Warning(std::string_view message);
  void Warning(std::string_view format, std::initializer_list<TFormatArg> args);
  template <TMessageText TTitle, TMessageText TMessage>
  void Warning(const TTitle& title, const TMessage& message) {
    ShowMessageBox(TMessageKind::mkWarning, title, message);
  }
  void Warning(std::string_view title, std::string_view format,
               std::initializer_list<TFormatArg> args);

  // Yes and No buttons; true only when Yes is chosen.
  bool Confirm(std::string_view message);
  bool Confirm(std::string_view format, std::initializer_list<TFormatArg> args);
  template <TMessageText TTitle, TMessageText TMessage>
  bool Confirm(const TTitle& title, const TMessage& message) {
    return ShowMessageBox(TMessageKind::mkConfirm, title, message) == QMessageBox::Yes;
  }
  bool Confirm(std::string_view title, std::string_view format,
               std::initializer_list<TFormatArg> args);

  // Shows one box of `kind` (plain text, never markup) and returns the button chosen.
  QMessageBox::StandardButton ShowMessageBox(TMessageKind kind, std::string_view title,
                                             std::string_view text);
  // While set, every form hands its boxes to `answerer` instead of showing them; an
  // empty function shows them again.
  static void SetMessageBoxAnswerer(TMessageBoxAnswerer answerer);

  // Input checks: each one that fails shows one warning titled with the caption and
  // returns false; the caller stops at the first failure.
  // Always warns "Please, enter <enterValues>" and returns false.
  bool WarnPleaseEnter(std::string_view enterValues);
  bool WarnPleaseEnter(std::string_view title, std::string_view enterValues);
  // Returns `expression`, warning "Please, enter <name>" when it is false.
  bool CheckIf(bool expression, std::string_view name);
  // Passes when `value` is not empty.
  bool CheckNotEmpty(std::string_view value, std::string_view name);
  // Passes when `value` is a signed 32-bit decimal integer (blanks around it allowed),
  // and within the bounds given; the warning names the bounds.
  bool CheckStrToInt(std::string_view value, std::string_view name);
  bool CheckStrToInt(std::string_view value, std::string_view name, std::int32_t min);
  bool CheckStrToInt(std::string_view value, std::string_view name, std::int32_t min,
                     std::int32_t max);
  // Passes when `list` has a line, and with `notEmptyLines` a line that is not empty.
  bool CheckListNotEmpty(const TStringList& list, std::string_view name, bool notEmptyLines);
  // Passes when no row other than `itemIndex` (the row being edited) has the caption;
  // warns "<name> "<caption>" already exists.".
  bool CheckListItemNotExists(QTreeWidget* listView, int itemIndex, std::string_view caption,
                              bool insensitive, std::string_view name);
  // Passes when a row is checked; otherwise warns `warning` unless it is empty.
  bool CheckListItemsChecked(QTreeWidget* listView, std::string_view warning);

  // List views. A view shows check boxes when SetListViewCheckBoxes turned them on; rows
  // the helpers add to such a view are checkable. The returned rows belong to the view.
  static void SetListViewCheckBoxes(QTreeWidget* listView, bool checkBoxes);
  static bool ListViewCheckBoxes(const QTreeWidget* listView);
  // Appends a row (texts[0] as caption, texts[i] in column i, empty where missing) and
  // selects it; null and no change when `texts` is empty.
  static QTreeWidgetItem* AddListItem(QTreeWidget* listView, const std::vector<std::string>& texts);
  // Rewrites the first selected row from `texts`; a column without a text keeps its
  // sub-item when it has one.
  static void UpdateSelected(QTreeWidget* listView, const std::vector<std::string>& texts);
  // Index of the first row with that caption (A to Z ignoring case when `insensitive`),
  // or -1.
  static int FindListItem(const QTreeWidget* listView, std::string_view caption,
                          bool insensitive);
  // Asks to delete the first selected row (titled `confirmTitle`); on Yes deletes the
  // selected rows and selects the row at the old index, or the one before. True when
  // rows were deleted.
  bool DeleteSelected(QTreeWidget* listView, std::string_view confirmTitle);
  // Replaces the rows by one per line of `allItems`, checked when `checkedItems` has it.
  static void FillCheckedListView(QTreeWidget* listView, const TStringList& checkedItems,
                                  const TStringList& allItems);
  // Replace the list's lines by the captions of all / of the checked rows.
  static void GetAllListItems(const QTreeWidget* listView, TStringList& allItems);
  static void GetCheckedListItems(const QTreeWidget* listView, TStringList& checkedItems);
  static void DeleteAllListItems(QTreeWidget* listView);
  static void DeleteCheckedListItems(QTreeWidget* listView);
  static void CheckAllListItems(QTreeWidget* listView);
  static void UnCheckAllListItems(QTreeWidget* listView);
  static void SelectAllListItems(QTreeWidget* listView);
  static void UnSelectAllListItems(QTreeWidget* listView);
  static int CheckedCount(const QTreeWidget* listView);
  // Checked entries of a check-list box.
  static int CheckedCount(const QListWidget* listBox);
  // For views that paint their own rows: called from the selection event with a
  // remembered row index, repaints that row when the selected row changed and remembers
  // the new one (-1 for none). `item` and `selected` are not looked at.
  void ListViewSelectItem(QAbstractItemView* listView, int& selectedItemIndex, int item,
                          bool selected);
  // Called from the change event: repaints row `item` of `sender` (none when -1).
  void ListViewChange(QAbstractItemView* sender, int item, int change);

  // Drop-down lists: select the first entry equal to `text` ignoring the case of A to Z
  // / the entry `index`; on failure select none and return false.
  static bool SetComboText(QComboBox* comboBox, std::string_view text);
  static bool SetComboIndex(QComboBox* comboBox, int index);

  // Escapes tab, LF, CR and backslash as \t, \n, \r and \\, so the value fits on one
  // settings line; DecodeValue inverts it (a backslash before another character drops,
  // a last lone backslash stays).
  static std::string EncodeValue(std::string_view value);
  static std::string DecodeValue(std::string_view value);
  // Writes the rows under `name`: name[k][c] (encoded texts, k from 1), nameChecked[k]
  // when the view shows check boxes, and nameN, by value so that an empty text removes
  // its line. LoadListView appends the stored rows, skipping those without a caption.
  static void SaveListView(const QTreeWidget* listView, TStringList& lst, std::string_view name);
  static void LoadListView(QTreeWidget* listView, const TStringList& lst, std::string_view name);

  // "Copyright © <years> <companyName>": the years are the start year alone in that
  // year, else "<startYear>-<last two digits of the current year>".
  static std::string FormatCopyright(int startYear, std::string_view companyName);
  static std::string FormatCopyright(int startYear, std::string_view companyName, int currentYear);
  // "<bits>-Bit Edition".
  static std::string FormatEdition(int bits);
  // Asks the desktop's file manager (over D-Bus) to show `fileName` selected, or, when
  // none answers there, opens the folder holding it (nothing when empty). No shell is
  // involved and a failure is not reported.
  static void ExploreToFile(std::string_view fileName);
  // `dir` + "/" + `fileName`, or `fileName` alone when `dir` is empty; separators are
  // neither removed nor doubled.
  static std::string BuildFilePath(std::string_view dir, std::string_view fileName);
  // Enables or disables every control given (null ones are skipped).
  static void EnableControls(bool enabled, std::initializer_list<QWidget*> controls);
  // Moves the window to the middle of its owner's screen (else the primary screen).
  void CenterOnScreen();

  // Puts a new hook in front of the control's hooks and returns it; the form owns it
  // until destroyed. Null (and no hook) for a null control.
  TWinProcHandler* SubClass(QWidget* control, TCustomWndMethod customWndProc);
  // Registers a list view, line edit or plain-text edit (any other control accepts
  // drops and ignores them) to take files dropped from the file manager; hooked at once
  // when the form shows, else on the next show.
  void EnableDroppingFile(QWidget* control);

  const TDropFileItemEvent& OnDropFileItem() const { return FOnDropFileItem; }
  void SetOnDropFileItem(TDropFileItemEvent handler) { FOnDropFileItem = std::move(handler); }
  const TDropFileEvent& OnDropFile() const { return FOnDropFile; }
  void SetOnDropFile(TDropFileEvent handler) { FOnDropFile = std::move(handler); }
  const TDropFilesEvent& OnDropFiles() const { return FOnDropFiles; }
  void SetOnDropFiles(TDropFilesEvent handler) { FOnDropFiles = std::move(handler); }
  const TFileItemDroppedEvent& OnFileItemDropped() const { return FOnFileItemDropped; }
  void SetOnFileItemDropped(TFileItemDroppedEvent handler) {
    FOnFileItemDropped = std::move(handler);
  }
  const TFileDroppedEvent& OnFileDropped() const { return FOnFileDropped; }
  void SetOnFileDropped(TFileDroppedEvent handler) { FOnFileDropped = std::move(handler); }
  const TFilesDroppedEvent& OnFilesDropped() const { return FOnFilesDropped; }
  void SetOnFilesDropped(TFilesDroppedEvent handler) { FOnFilesDropped = std::move(handler); }

 protected:
  // Drop dispatch: raise the "before" event; unless handled, add the row / set the
  // text / append the lines and raise the "after" event.
  virtual void DoDropFileItem(QTreeWidget* listView, const std::string& fileName);
  virtual void DoDropFile(QLineEdit* edit, const std::string& fileName);
  virtual void DoDropFiles(QPlainTextEdit* memo, const std::vector<std::string>& files);
  virtual void DoFileItemDropped(QTreeWidget* listView, const std::string& fileName,
                                 QTreeWidgetItem* listItem);
  virtual void DoFileDropped(QLineEdit* edit, const std::string& fileName);
  virtual void DoFilesDropped(QPlainTextEdit* memo, const std::vector<std::string>& files);
  // The hook of drop targets: accepts drags that carry local files and, on the drop,
  // hands each file to the Do* step of the control's kind. The drop is consumed after
  // the older hooks saw it, so the control does not insert the names a second time.
  virtual bool HandleDropFiles(QWidget* control, TWinProcHandler* handler, QEvent& msg);

  // Hooks the registered drop targets that are not hooked yet, then shows.
  void showEvent(QShowEvent* event) override;

 private:
  void HookDropTarget(QWidget* control);

  // The newest hook of each hooked control.
  std::vector<std::unique_ptr<TWinProcHandler>> FSubClassedCtrls;
  // Controls registered with EnableDroppingFile, in order; not owned.
  std::vector<QPointer<QWidget>> FDropFileCtrls;
  // Drop targets already carrying HandleDropFiles.
  std::vector<QPointer<QWidget>> FDropHookedCtrls;
  TDropFileItemEvent FOnDropFileItem;
  TDropFileEvent FOnDropFile;
  TDropFilesEvent FOnDropFiles;
  TFileItemDroppedEvent FOnFileItemDropped;
  TFileDroppedEvent FOnFileDropped;
  TFilesDroppedEvent FOnFilesDropped;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_TOOLKIT_VFORM_H_
