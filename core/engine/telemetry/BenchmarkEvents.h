#pragma once
// The JSONL benchmark event file is not part of this build. When ZELKOR_BENCH_EVENTS_FILE asks
// for it, one info line says so, once per process; no event file is ever written.
void logBenchmarkEventsDisabledIfRequested();
