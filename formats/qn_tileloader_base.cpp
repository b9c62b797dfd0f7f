#include "formats/qn_tileloader_base.h"

std::atomic<int> qn_tileloader_base::instances { 0 };

qn_tileloader_base::qn_tileloader_base() { ++instances; }

qn_tileloader_base::~qn_tileloader_base() { --instances; }

// The answers every loader gives alike. The reserved operations have no
// caller; they keep their constant results so that an implementation never
// has to think about them.

bool qn_tileloader_base::reservedQueryA (int) { return false; }

bool qn_tileloader_base::isYCbCr (int) { return false; }

bool qn_tileloader_base::reservedReadB (int, int, int, int, void*, int) { return false; }

bool qn_tileloader_base::reservedQueryC (int) { return false; }

int qn_tileloader_base::reservedValueD() { return 100; }

void qn_tileloader_base::abort() {}

void qn_tileloader_base::threadStarted() {}
