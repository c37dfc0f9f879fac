#pragma once

#include <QStringList>
#include <QWidget>

class QMouseEvent;

// A row of segments of which at most one is selected, drawn by the widget itself. A press and
// a release on the same segment select it; valueChanged() is sent when that changes the
// selection. Setting the selection from code sends nothing. Main thread only.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    // The control event that sendActionsForControlEvents() reports through valueChanged().
    static constexpr int kControlEventValueChanged = 1 << 12;

    explicit SegmentedControl(const QStringList &items = {}, QWidget *parent = nullptr);

    int numberOfSegments() const { return items_.size(); }
    QString titleForSegmentAtIndex(int index) const { return items_.value(index); }
    void setItems(const QStringList &items);

    // -1 when none is selected.
    int selectedSegmentIndex() const { return selected_; }
    // An index out of range selects none.
    void setSelectedSegmentIndex(int index);

    // The segment under the point (in the widget's coordinates); -1 outside every segment.
    int segmentAt(const QPoint &point) const;
    QRect segmentRect(int index) const;

    // Sends the signals of the control events named in the bit mask.
    void sendActionsForControlEvents(int events);

    QSize sizeHint() const override;

signals:
    void valueChanged();

protected:
    // The end of a press: selects the pressed segment when the release is on it too.
    virtual void touchesEnded(QMouseEvent *event);
    // The segment the current press began on; -1 when none (also once the press has ended).
    int pressedSegmentIndex() const { return pressed_; }

    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QStringList items_;
    int selected_ = -1;
    int pressed_ = -1;
};
