#pragma once

// Heavy operations (encodes, imports, report rendering, server calls) note
// themselves here; a note taken on the user interface thread is counted.
// Tests read the count to show that an action left the window free without
// measuring time.
class UiThreadWork {
public:
    static void Note();
    static int Count();
    static void Reset();
};
