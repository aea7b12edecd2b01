// A Windows program file (PE32 or PE32+) held in memory: its headers and
// section table read once, its bytes changed in place by the writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe/bytes.h"

namespace pe {

constexpr uint16_t MachineI386 = 0x014C;
constexpr uint16_t MachineAmd64 = 0x8664;

// Data directories this library touches.
constexpr int DirectoryResource = 2;
constexpr int DirectorySecurity = 4;  // the signature: a file position, not an address

constexpr uint32_t SectionHeaderSize = 40;
constexpr uint32_t ScnInitializedData = 0x00000040;
constexpr uint32_t ScnMemDiscardable = 0x02000000;
constexpr uint32_t ScnMemRead = 0x40000000;

struct Section {
    std::string Name;
    uint32_t VirtualSize = 0;
    uint32_t VirtualAddress = 0;
    uint32_t RawSize = 0;
    uint32_t RawPointer = 0;
    uint32_t Characteristics = 0;
};

struct DataDirectory {
    uint32_t Address = 0;  // an address relative to the image base (the file position for the signature)
    uint32_t Size = 0;
};

struct Image {
    Bytes File;
    uint16_t Machine = 0;
    bool Pe32Plus = false;
    uint32_t CoffHeader = 0;      // file position of the COFF header (after "PE\0\0")
    uint32_t OptionalHeader = 0;  // file position of the optional header
    uint32_t SectionTable = 0;    // file position of the first section header
    uint32_t SectionAlignment = 0;
    uint32_t FileAlignment = 0;
    uint32_t DirectoryCount = 0;
    std::vector<Section> Sections;
};

// Reads the headers of file into image (which takes the bytes). "" when the
// file is a program this library can change, otherwise why not.
std::string ReadImage(Bytes file, Image& image);

DataDirectory GetDirectory(const Image& image, int index);
void SetDirectory(Image& image, int index, DataDirectory directory);

// The file position of [address, address + size) when a section's file bytes
// hold it all; -1 otherwise.
int64_t AddressToFilePos(const Image& image, uint32_t address, uint32_t size);

// Optional header fields the writers keep right.
uint32_t CheckSumPos(const Image& image);
uint32_t SizeOfImagePos(const Image& image);
uint32_t SizeOfHeadersPos(const Image& image);
uint32_t SizeOfInitializedDataPos(const Image& image);

// The PE checksum of file, its own field (at checkSumPos) counted as zero.
uint32_t ComputeCheckSum(const Bytes& file, uint32_t checkSumPos);
// The same in parts, for a file not held whole: the sum of n bytes' 16-bit
// words (n even except for the file's last part, which starts at an even
// position), and the checksum of a file of length bytes whose words, its own
// field left out, sum to sum.
uint64_t SumWords(const uint8_t* data, size_t n);
uint32_t FinishCheckSum(uint64_t sum, uint64_t length);
void UpdateCheckSum(Image& image);

// Drops an Authenticode signature (the security directory's certificates,
// which sit at the end of the file) and clears the directory. True when there
// was one; a signature that is not at the end stays, and problem says so.
bool RemoveSignature(Image& image, std::string& problem);

// Rewrites the section table from image.Sections (the count in the COFF
// header too); false when the headers have no room for it.
bool WriteSectionTable(Image& image);

}  // namespace pe
