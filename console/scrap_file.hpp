#pragma once

namespace zem {

// The one file of the run that holds nothing worth keeping should the run end
// now: the work file while it is being filled. A signal that ends the run
// deletes it first, so that an interrupted run leaves no partial copy behind.
// The path is absolute and outlives the call; the descriptor is the file's own.
void SetScrapFile(const char* hostPath, int descriptor);
void ClearScrapFile();

// For a signal handler: deletes the scrap file, if there is one, while its
// name still names the file open on its descriptor; uses no memory and only
// calls that a handler may make.
void DeleteScrapFile();

}  // namespace zem
