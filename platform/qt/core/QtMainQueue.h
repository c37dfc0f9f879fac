#pragma once

// Binds the dispatch layer's main queue to the Qt event loop: from here on, tasks queued on
// DispatchQueue::main() from any thread run on the GUI thread, in order, inside the event loop.
// Call it on the main thread once the QCoreApplication exists; tasks queued before wait no
// longer in the plain main loop but move to the event loop. When the application object goes
// away the main queue returns to the plain main loop. Calling it again changes nothing.
void bindMainQueueToQt();
