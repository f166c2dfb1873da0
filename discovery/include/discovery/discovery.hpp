#pragma once

// Finds the serial ports of this machine that can be opened now, by trying
// each plausible name: open, then close at once. This header includes the
// whole library, one header a subject:
// - <discovery/ports.hpp>: serial_ports(), the list that trajet prints;
// - <discovery/survey.hpp>: every candidate with its outcome and why;
// - <discovery/watch.hpp>: the ports as they come, go and change;
// - <discovery/match.hpp>: the port that a typed name or an identity chooses;
// - <discovery/failures.hpp>: what the calls throw.
//
// What a probe does to a port, on every platform: it opens the port by its
// bare name, asks read-only queries, and closes it at once. It never reads or
// writes data, never applies a line setting (speed, character format, flow
// control), and never waits for carrier detect. Each call probes every
// candidate once, one after another on the calling thread, and keeps nothing
// between calls; a port_watcher keeps what it last reported, and probes
// again only what changed. The system moves the modem lines on any open
// (Linux raises DTR and RTS, Windows DTR), which resets some boards; on Linux
// what can be decided without opening a port is decided first, and a port
// that a process holds is not opened. trajet(1) tells what a probe does on
// each system (PORTS PROBED, MODEM LINES) and what it cannot see.

#include <discovery/failures.hpp>
#include <discovery/match.hpp>
#include <discovery/ports.hpp>
#include <discovery/survey.hpp>
#include <discovery/watch.hpp>
