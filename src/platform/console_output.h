#pragma once

namespace brimol {

// Makes the console show the UTF-8 that the program writes (its banner's
// "·", QR blocks, names with any letter). Windows consoles otherwise read
// output in the OEM code page; POSIX terminals take the bytes as they are.
void useUtf8ConsoleOutput();

}  // namespace brimol
