// CDriverDescription: the identity block of a driver session. The driver class
// fills it once, when the object is created; the framework only reads it.
#pragma once

#include <unordered_map>

#include "platform/CString.h"
#include "platform/ComTypes.h"

// One installed personality: the class that implements it and its text.
struct CPersonalityRegistryEntry {
  CLSID m_clsid = CLSID_NULL;
  CString m_text;
};

class CDriverDescription {
 public:
  // Prefix under which the configuration store files the driver's software module.
  CString m_driverPrefix;
  // Driver identifier; also the prefix of the default trace file name.
  CString m_identifier;
  CString m_vendor;
  CString m_description;
  CString m_revision;
  // Comma-separated IVI group capabilities.
  CString m_groupCapabilities;
  // Comma-separated instrument models the driver supports.
  CString m_supportedInstrumentModels;
  // Model assumed when simulating without a model.
  CString m_defaultModelForSimulation;
  LONG m_specificationMinorVersion = 0;
  LONG m_specificationMajorVersion = 0;
  // When false, InterchangeCheck cannot be switched on.
  bool m_interchangeCheckSupported = false;
  // I/O time-outs in milliseconds of SelfTest, Disable and the two resets.
  LONG m_selfTestTimeout = 30000;
  LONG m_disableTimeout = 30000;
  LONG m_resetTimeout = 30000;
  // Capacity of the coercion-record queue made at final construction.
  ULONG m_coercionRecordCapacity = 0;
  // Installed personalities by lower-cased name.
  std::unordered_map<CString, CPersonalityRegistryEntry> m_personalityRegistry;
};
