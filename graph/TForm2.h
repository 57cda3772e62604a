#pragma once

#include <QDialog>
#include <functional>

class QListWidget;
class QPushButton;

namespace kelvra {

// The add-graph dialog: which of the 17 parameters the trend graph plots.
class TForm2 : public QDialog {
    Q_OBJECT
public:
    // How the dialog ended: OK, Cancel, or closed by its frame (or Escape),
    // which changes nothing.
    enum Outcome { Closed = QDialog::Rejected, Confirmed = QDialog::Accepted, Cancelled = 2 };

    // What the dialog reads and sets: the item titles by the naming mode and
    // the active state of series i + 1 for item i.
    struct Graph {
        std::function<QStringList()> titles;
        std::function<bool(int)> isActive;
        std::function<void(int, bool)> setActive;
    };

    explicit TForm2(QWidget* parent = nullptr);
    void SetGraph(Graph graph) { graph_ = std::move(graph); }
    // Item i stands for series i + 1; the titles follow the naming mode. The
    // check marks stay when the number of items does not change.
    void SetItems(const QStringList& titles);

public Q_SLOTS:
    // Runs every time the dialog is shown: the item texts by the naming mode,
    // keeping the check marks.
    void Form2Create();
    void Button_FORM2OK_Click();
    void Button_FORM2CANCEL_Click();

public:
    QListWidget* CheckListBox_FORM2_;
    QPushButton* Button_FORM2OK_;
    QPushButton* Button_FORM2CANCEL_;

protected:
    void showEvent(QShowEvent* event) override;

private:
    Graph graph_;
};

}  // namespace kelvra
