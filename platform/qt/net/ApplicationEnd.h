#pragma once

class QObject;

// Deletes the object first thing in the application object's destructor, among Qt's clean-up
// routines (qAddPostRoutine), before the destructor clears the application instance and long
// before it deletes its children. For an object that owns a thread delivering Qt events, such
// as a network manager: that thread reads the instance for every event it delivers, so it must
// have ended by then, and a child of the application object ends too late. Objects go newest
// first; one deleted before is skipped.
//
// Called on the application object's thread while it exists; otherwise nothing is done and the
// caller keeps the object.
void deleteAtApplicationEnd(QObject *object);
