#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

/// SQLite's own verdict on the store file: "ok", else its report (or why the file could not be read).
std::string StoreIntegrity(const std::string& file);

/// The store's files (the file, its -wal and -shm) that process `pid` still holds although they were deleted:
/// a sign that another program took the store for its own and removed them under a live connection.
std::vector<std::string> DeletedStoreFilesHeldBy(pid_t pid, const std::string& file);

/// Copies what the store's WAL holds into the file and empties the WAL, through a connection of this process.
void CheckpointStore(const std::string& file);
