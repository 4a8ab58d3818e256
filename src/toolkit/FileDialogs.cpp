/*
 * Runs modal open and save dialogs, or a replacement function when one is set, and returns
 * absolute names. Both routes end in the same code, which resolves the answer and records its
 * folder. That folder and the replacement function are shared by all callers and last as long as
 * the process.
 */
#include "toolkit/FileDialogs.h"

#include <utility>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace dunmarrow {

namespace {

TFileDialogAnswerer& Answerer() {
  static TFileDialogAnswerer answerer;
  return answerer;
}

QString& LastFolder() {
  static QString folder;
  return folder;
}

// The folder a dialog opens in: that of the current name when it exists, else the last.
QString StartFolder(const QString& fileName) {
  // A bare name such as "a.txt" resolves against the current directory, so it opens there and not
  // in the last folder.
  if (!fileName.isEmpty()) {
    const QFileInfo info(fileName);
    const QString folder = info.absolutePath();
    if (QFileInfo(folder).isDir()) return folder;
  }
  return LastFolder();
}

}  // namespace

QString QtFileDialogFilter(const QString& pairs) {
  const QStringList parts = pairs.split(u'|');
  QStringList filters;
  // A trailing caption without a mask is dropped. "Data|*.csv;*.txt" has two parts and gives "Data
  // (*.csv *.txt)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList masks;
    for (const QString& mask : parts[i + 1].split(u';', Qt::SkipEmptyParts))
      masks << (mask.trimmed() == u"*.*" ? QStringLiteral("*") : mask.trimmed());
    QString caption = parts[i];
    caption.replace(QStringLiteral("(*.*)"), QStringLiteral("(*)"));
    // Qt takes the masks from the parentheses; a caption without them gets the masks.
    if (!caption.contains(u'('))
      caption += QStringLiteral(" (") + masks.join(u' ') + u')';
    else
      caption = caption.left(caption.indexOf(u'(')) + u'(' + masks.join(u' ') + u')';
    filters << caption;
  }
  return filters.join(QStringLiteral(";;"));
}

QString ExecuteFileDialog(QWidget* parent, const TFileDialogOptions& options) {
  QString chosen;
  if (Answerer()) {
    chosen = Answerer()(options);
  } else {
    QFileDialog dialog(parent, options.Title);
    const bool save = options.Kind == TFileDialogKind::fdSave;
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // MultiSelect is tested first, so it overrides MustExist.
    dialog.setFileMode(options.MultiSelect          ? QFileDialog::ExistingFiles
                       : save || !options.MustExist ? QFileDialog::AnyFile
                                                    : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(save && options.ConfirmOverwrite));
    dialog.setSizeGripEnabled(true);
    const QStringList filters = QtFileDialogFilter(options.Filter).split(QStringLiteral(";;"));
    dialog.setNameFilters(filters);
    // FilterIndex counts from 1 and the list from 0, so 2 picks filters[1]; out of range, the
    // dialog keeps its own initial choice.
    if (options.FilterIndex >= 1 && options.FilterIndex <= filters.size())
      dialog.selectNameFilter(filters[options.FilterIndex - 1]);
    QString suffix = options.DefaultExt;
    if (suffix.startsWith(u'.')) suffix.remove(0, 1);
    if (!suffix.isEmpty()) dialog.setDefaultSuffix(suffix);
    const QString folder = StartFolder(options.FileName);
    if (!folder.isEmpty()) dialog.setDirectory(folder);
    // Only the bare name is passed, as the folder is set above. If the name's own folder is gone,
    // the name is proposed in the last folder instead.
    if (!options.FileName.isEmpty()) dialog.selectFile(QFileInfo(options.FileName).fileName());
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
      chosen = options.MultiSelect ? dialog.selectedFiles().join(u'\n') : dialog.selectedFiles().constFirst();
  }
  // Names travel as one newline-joined text, the form an answerer gives too, so both are split
  // here. On cancel the list is empty and the remembered folder stays.
  if (options.MultiSelect) {
    // Several names, one a line: each made absolute; the folder of the first is kept.
    QStringList names = chosen.split(u'\n', Qt::SkipEmptyParts);
    for (QString& name : names) name = QFileInfo(name).absoluteFilePath();
    if (!names.isEmpty()) LastFolder() = QFileInfo(names.constFirst()).absolutePath();
    return names.join(u'\n');
  }
  if (!chosen.isEmpty()) {
    chosen = QFileInfo(chosen).absoluteFilePath();
    LastFolder() = QFileInfo(chosen).absolutePath();
  }
  return chosen;
}

QStringList ExecuteFilesDialog(QWidget* parent, TFileDialogOptions options) {
  // The options are a copy, so forcing these two fields leaves the caller's untouched.
  options.Kind = TFileDialogKind::fdOpen;
  options.MultiSelect = true;
  return ExecuteFileDialog(parent, options).split(u'\n', Qt::SkipEmptyParts);
}

QString LastFileDialogFolder() { return LastFolder(); }

void SetFileDialogAnswerer(TFileDialogAnswerer answerer) { Answerer() = std::move(answerer); }

}  // namespace dunmarrow
