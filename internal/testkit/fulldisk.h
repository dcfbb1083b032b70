#pragma once
// Running a test where the disk is full: in a child process with a mount
// namespace of its own, in a folder on a small memory disk filled to its
// last byte, so a write there fails as a full disk's does (ENOSPC), while
// the rest of the machine is untouched. The body runs in the child, so it
// reports failures through its exit code (CHILD_CHECK, netns.h).
//
//   int rc = testkit::OnFullDisk([](const std::string& dir) -> int {
//     CHILD_CHECK(base::IsDiskFull(base::WriteFileAtomic(dir + "/a.json", "{}")));
//     return 0;
//   });
//   if (rc == testkit::kNoFullDisk) TOVANEL_NEEDS("mount namespaces are not permitted here");
//   EXPECT_EQ(rc, 0);

#include <functional>
#include <string>

namespace tovanel::testkit {

// What OnFullDisk answers when this machine does not let the test make a
// mount namespace or mount the memory disk.
inline constexpr int kNoFullDisk = 77;

// Runs body in a child process, given a folder (empty, mode 0700) on a full
// memory disk, and waits for it. The child's exit code (128 + the signal
// when a signal ended it), or kNoFullDisk. The disk goes with the child.
int OnFullDisk(const std::function<int(const std::string& dir)>& body);

// Appends to the file at path (one that exists) until its disk has no byte
// left: what a body calls to fill the disk again after freeing space (by
// truncating dir + "/.filled"). Whether the disk ended full.
bool FillUp(const std::string& path);

}  // namespace tovanel::testkit
