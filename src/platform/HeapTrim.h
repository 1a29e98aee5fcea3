#pragma once

// Gives freed heap back to the system. glibc keeps what a large parse or merge freed for reuse,
// so after reading a long notes list once the process would stay that much larger for the run.
namespace HeapTrim {

// At once.
void now();
// On the next turn of the event loop, when the caller's temporaries (a parsed response, the
// lists a merge built) are gone too. Several requests before then make one trim.
void soon();

} // namespace HeapTrim
