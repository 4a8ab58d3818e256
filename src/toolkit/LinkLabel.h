// A label that acts like a link: blue, underlined, a hand cursor, in the Tab order with a
// focus frame; a left click, Enter or Space raises Clicked. Screen readers see a link whose
// Press action does the same (see toolkit/Accessible.h).
//
//   auto* label = new TLinkLabel(QStringLiteral("1000"), panel);
//   QObject::connect(label, &TLinkLabel::Clicked, window, [] { ... });
#ifndef DUNMARROW_TOOLKIT_LINKLABEL_H_
#define DUNMARROW_TOOLKIT_LINKLABEL_H_

#include <QLabel>

namespace dunmarrow {

class TLinkLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TLinkLabel(const QString& text, QWidget* parent = nullptr);

  // Raises Clicked, as a click does; nothing while the label is disabled.
  void Click();

 signals:
  void Clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // A label draws no focus frame of its own; without one a keyboard user cannot see
  // where the focus is.
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_TOOLKIT_LINKLABEL_H_
