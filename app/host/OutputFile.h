#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// A recording's output file, created by the host itself: opened once, relative to an open
// descriptor of the recordings folder, never through a link and never over anything that is
// already there. The engine gets a copy of the descriptor, so no path is resolved twice.
// Closing the object closes the host's descriptors and leaves the file. Main thread.
class OutputFile {
public:
    // Creates `name` (one path element) in `folder`; nullptr with the reason when the folder
    // cannot be opened or anything stands at the name already.
    static std::unique_ptr<OutputFile> create(const QByteArray &folder, const QByteArray &name,
                                              QString *why);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // A new descriptor of the file for the engine (close-on-exec), or -1 with errno set.
    int duplicateDescriptor() const;
    // Removes the name only while it still names the file created here (the same device and
    // inode, the name itself not followed), so that nothing else is ever removed. True when
    // it removed it.
    bool removeIfUnchanged();

private:
    OutputFile(int folderFd, int fd, QByteArray name);

    int folderFd_;
    int fd_;
    QByteArray name_;
};
