// ZorvekScopeChannel: the repeated-capability class of the driver. The driver
// makes one object per physical name it reports: the input channels "C1" to
// "C8" and the math ("F1" ...), memory ("M1" ...) and zoom ("Z1" ...) traces.
// Each object implements IIviScopeChannel and IIviScopeMeasurement; all its
// I/O goes through the driver's session.
//
// Besides the framework's hooks, the class keeps two tables per channel that
// its bodies load from the instrument on demand:
//  - the coupling table: the couplings the instrument lists for the channel
//    ("DC50", "GND", "DC1M", "AC1M", ...), each with its kind (0 AC, 1 DC,
//    2 ground) and input impedance in ohms;
//  - the bandwidth-limit map: each bandwidth limit the instrument offers, in
//    hertz, with the instrument's text for it ("20MHz").
// and the input impedance a client set while it could not be sent.
//
// A client may hold a channel after Close has torn the tree down: the object
// then has no driver; its entries refuse calls with message 12 through the
// detached reporter, and GetIoSession and GetIoProvider answer null.
#pragma once

#include <unordered_map>
#include <vector>

#include "com/ZorvekScopeChannelEntries.h"
#include "core/Guids.h"
#include "core/Module.h"
#include "core/RepCap.h"
#include "io/ZorvekScopeIoProvider.h"
#include "platform/CString.h"
#include "platform/IviFloat.h"

// One coupling the instrument offers for a channel.
struct CCouplingEntry {
  // IviScopeVerticalCouplingEnum value: 0 AC, 1 DC, 2 ground.
  ULONG m_kind = 0;
  // Input impedance in ohms that goes with it.
  double m_impedance = 0.0;
  // The instrument's name of the coupling, exactly as it listed it.
  CString m_text;
};

// Bandwidth limit in hertz -> the instrument's text for it.
using CBandwidthLimitMap = std::unordered_map<double, CString>;

class ZorvekScopeChannel : public _RepCap<ZorvekScopeChannel>, ZV_ZORVEKSCOPECHANNEL_BASES {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_ZORVEKSCOPECHANNEL)

  BEGIN_COM_MAP(ZorvekScopeChannel)
  ZV_ZORVEKSCOPECHANNEL_COM_MAP_ENTRIES
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  ZorvekScopeChannel();
  ~ZorvekScopeChannel() override;

  // Several bases are IUnknown; one declaration of each operation here keeps
  // a call on the object unambiguous (CComObject<ZorvekScopeChannel> supplies them).
  HRESULT QueryInterface(REFIID riid, void** ppv) override = 0;
  ULONG AddRef() override = 0;
  ULONG Release() override = 0;

  // "ZorvekScopeChannel", built once.
  static const CString& GetClassNameStatic();
  // "Channel": the repeated-capability name of selectors and full names.
  static const CString& GetRepCapNameStatic();
  // The names that always exist: none (only the empty terminator).
  static const CString* GetStaticPhysicalNames();

  // ---------------------------------------------------------------- framework hooks
  // Empties both tables and forgets the remembered input impedance.
  void ResetState() override;
  // The driver's session; null once detached.
  IIoSession* GetIoSession() override;
  // The driver's reporter; once detached, the channel's own.
  IErrorReporter* GetErrorReporter() override;
  const CString& GetClassName() override;

  // ---------------------------------------------------------------- own operations
  // The driver's instrument session object; null once detached.
  virtual CZorvekScopeIoProvider* GetIoProvider();

  // The COM entries (static) and the bodies they call (virtual), one pair per
  // built method of the channel's interfaces.
  ZV_ZORVEKSCOPECHANNEL_ENTRY_DECLARATIONS

  // ISupportErrorInfo: S_OK for IIviScopeChannel and IIviScopeMeasurement, else S_FALSE.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  // ---------------------------------------------------------------- coupling and bandwidth tables
  // Rebuilds the coupling table from the instrument's list of couplings. The
  // first failure is returned; rows added before it stay.
  HRESULT LoadCouplings();
  // The first row whose text equals the given one exactly: copied out, true.
  // False (row untouched) when there is none.
  bool FindCoupling(const CString& text, CCouplingEntry& row) const;
  // Rebuilds the bandwidth-limit map from the instrument's list ("Full" and
  // "Raw" are passed over). The first failure is returned; entries added
  // before it stay.
  HRESULT LoadBandwidthLimits();
  // A bandwidth text ("20MHz", "1.5GHz") in hertz: the number before the
  // three-character unit times the unit's factor (KHz, MHz, GHz, any case).
  // A text without a number or with another unit is reported as an
  // unexpected response; value is then 0.0.
  HRESULT ParseFrequency(const CString& text, double* value);
  // Whether the instrument senses the probe attenuation itself (its
  // ProbeAttenuation is read-only): reply "1" true, "0" false, anything else
  // an unexpected response. The out value is false before the query.
  HRESULT IsProbeAttenuationReadOnly(bool* readOnly);

  // ---------------------------------------------------------------- members
  // Input impedance remembered by put_InputImpedance; not-a-number = unset.
  double m_inputImpedance = IviFloat_NaN();
  CBandwidthLimitMap m_bandwidthLimits;
  std::vector<CCouplingEntry> m_couplings;
};
