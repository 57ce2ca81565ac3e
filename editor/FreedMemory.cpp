// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/FreedMemory.h"

#include <QTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tavrin {

FreedMemory::FreedMemory(QObject* parent)
    : QObject(parent)
    , m_still(new QTimer(this)) {
    m_still->setSingleShot(true);
    m_still->setInterval(kStillMs);
    connect(m_still, &QTimer::timeout, this, [] { giveBack(); });
}

void FreedMemory::moved() {
    // Restarting the running single-shot timer pushes the give-back a full kStillMs later, so it
    // runs only after a second with no call here.
    m_still->start();
}

bool FreedMemory::giveBack() {
#ifdef __GLIBC__
    // A padding of 0 asks the C library to keep no spare memory at the top of the heap.
    malloc_trim(0);
    return true;
#else
    return false;
#endif
}

} // namespace tavrin
