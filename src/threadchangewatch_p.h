#pragma once

// Internal to the library.

#include <QEvent>
#include <QObject>

#include <functional>
#include <utility>

namespace Ostrel {

// A child that hears of a move of its parent's tree to another thread, on the old thread,
// before the move: while the events posted to the tree still wait there to move along.
class ThreadChangeWatch : public QObject
{
public:
    ThreadChangeWatch(QObject *parent, std::function<void()> onMove)
        : QObject(parent), onMove(std::move(onMove))
    { }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::ThreadChange)
            return QObject::event(event);
        onMove();
        return true;
    }

private:
    const std::function<void()> onMove;
};

} // namespace Ostrel
