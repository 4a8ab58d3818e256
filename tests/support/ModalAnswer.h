// Answers the next modal window of a Qt test. A modal window runs its own event loop,
// so a test that opens one (an input box, a dialog, a viewer) hands over the answer
// first; it runs from a timer once the window of type T is the active modal window:
//
//   AnswerNextModal<TMultiInputDialog>([](TMultiInputDialog* box) { box->Edit()->setText("5"); ... });
//   QTest::mouseClick(Child<QLabel>(form, "MaxRowsLabel"), Qt::LeftButton);   // opens the box
//
// Whatever `answer` leaves open is closed, so no test can hang on the window.
#ifndef DUNMARROW_TESTS_SUPPORT_MODALANSWER_H_
#define DUNMARROW_TESTS_SUPPORT_MODALANSWER_H_

#include <functional>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

template <class T = QWidget>
void AnswerNextModal(std::function<void(T*)> answer) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
    auto* window = dynamic_cast<T*>(QApplication::activeModalWidget());
    if (window == nullptr || !window->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    QPointer<QWidget> alive(window);
    answer(window);
    if (!alive || !alive->isVisible()) return;
    if (auto* dialog = qobject_cast<QDialog*>(alive.data()))
      dialog->reject();
    else
      alive->close();
  });
  timer->start();
}

#endif  // DUNMARROW_TESTS_SUPPORT_MODALANSWER_H_
