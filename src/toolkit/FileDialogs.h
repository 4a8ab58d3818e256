// Open and save file dialogs for the windows: Qt's own dialogs (the platform's when it
// has them), described by the filter texts the windows keep ("Text files (*.txt)|*.txt|
// All files (*.*)|*.*", pairs of caption and mask joined by "|"), starting in the folder
// of the current name, or else in the folder the last dialog ended in.
//
//   TFileDialogOptions options;
//   options.Filter = "Text files (*.txt)|*.txt|All files (*.*)|*.*";
//   options.FileName = edit->text();
//   QString chosen = ExecuteFileDialog(window, options);   // empty: cancelled
//
// A dialog is modal; a headless test answers it through SetFileDialogAnswerer instead.
// Window thread only.
#ifndef DUNMARROW_TOOLKIT_FILEDIALOGS_H_
#define DUNMARROW_TOOLKIT_FILEDIALOGS_H_

#include <functional>

#include <QString>
#include <QStringList>

class QWidget;

namespace dunmarrow {

enum class TFileDialogKind { fdOpen, fdSave };

struct TFileDialogOptions {
  TFileDialogKind Kind = TFileDialogKind::fdOpen;
  QString Title;
  // Caption|mask pairs joined by "|"; a mask may list several patterns split by ";".
  QString Filter;
  // 1-based position of the pair chosen at first; 0 or out of range: the first.
  int FilterIndex = 1;
  // Suffix given to a saved name typed without one, with or without the dot (".csv").
  QString DefaultExt;
  // The name shown at first; its folder is where the dialog opens when it exists.
  QString FileName;
  // Open: only an existing file can be chosen. Save: ask before replacing a file.
  bool MustExist = true;
  bool ConfirmOverwrite = true;
  // Open: several existing files may be chosen (ExecuteFilesDialog).
  bool MultiSelect = false;
};

// The filter in Qt's form: "Text files (*.txt);;All files (*)". A mask "*.*" means any
// file (names without a dot included).
QString QtFileDialogFilter(const QString& pairs);

// Shows the dialog and returns the absolute name chosen, or an empty text when the user
// cancels. The folder of the chosen file is remembered for the next dialog that has no
// folder of its own to start in.
QString ExecuteFileDialog(QWidget* parent, const TFileDialogOptions& options);

// An open dialog in which several existing files may be chosen (MultiSelect): their
// absolute names in the order the dialog gives them, or none when the user cancels. A
// test's answerer gives them one a line.
QStringList ExecuteFilesDialog(QWidget* parent, TFileDialogOptions options);

// The folder the next dialog without a name of its own opens in (empty: the current
// directory).
QString LastFileDialogFolder();

// Replaces every dialog by `answerer` (the chosen name, or empty for Cancel); an empty
// function restores the real dialogs. For tests.
using TFileDialogAnswerer = std::function<QString(const TFileDialogOptions& options)>;
void SetFileDialogAnswerer(TFileDialogAnswerer answerer);

}  // namespace dunmarrow

#endif  // DUNMARROW_TOOLKIT_FILEDIALOGS_H_
