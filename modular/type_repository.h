// The module type repository of one synth instance: categories, module types, their constant and
// parameter descriptions, reached through fill interfaces (the catalogue) and use interfaces.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modular/module_creator.h"

class ZUBCategoryFill;
class ZUBCategoryUse;
class ZUBModuleTypeUse;

// The description of one creation constant.
class ZUBParameter {
public:
  virtual ~ZUBParameter() = default;
  virtual const char* name() const = 0;
  virtual bool isFloat() const = 0;
  virtual float floatDefault() const = 0;
  virtual float floatMaximum() const = 0;
  virtual float floatMinimum() const = 0;
  virtual int32_t intDefault() const = 0;
  virtual int32_t intMaximum() const = 0;
  virtual int32_t intMinimum() const = 0;
  virtual uint8_t flag() const = 0;
  virtual void setName(const char* name) = 0;
  virtual void setFloat(bool isFloat) = 0;
  virtual void setFloatDefault(float value) = 0;
  virtual void setFloatMaximum(float value) = 0;
  virtual void setFloatMinimum(float value) = 0;
  virtual void setIntDefault(int32_t value) = 0;
  virtual void setIntMaximum(int32_t value) = 0;
  virtual void setIntMinimum(int32_t value) = 0;
  virtual void setFlag(uint8_t flag) = 0;
};

// The description of one runtime parameter of a module.
class ZUBMessage {
public:
  virtual ~ZUBMessage() = default;
  virtual int32_t id() const = 0;
  virtual const char* name() const = 0;
  virtual const char* help() const = 0;
  virtual void setId(int32_t id) = 0;
  virtual void setName(const char* name) = 0;
  virtual void setHelp(const char* help) = 0;
};

class ZUBModuleTypeFill {
public:
  virtual ~ZUBModuleTypeFill() = default;
  virtual void setCreator(ModuleCreator creator) = 0;
  virtual void setTitles(const char* title, const char* shortTitle, const char* help) = 0;
  virtual void setPanelLayout(const char* layout) = 0;
  virtual void addInput(const char* name) = 0;
  virtual void addOutput(const char* name) = 0;
  virtual ZUBParameter* addIntConstant(const char* name, int32_t defaultValue, int32_t minimum,
                                       int32_t maximum, uint8_t flag) = 0;
  virtual ZUBParameter* addFloatConstant(const char* name, float defaultValue, float minimum,
                                         float maximum, uint8_t flag) = 0;
  virtual void addMessage(uint32_t id, const char* name, const char* help) = 0;
  virtual void setOutlet() = 0;
  virtual void setInlet() = 0;
  virtual void setTypeFlag3() = 0;
  virtual void setVoiceSource() = 0;
  virtual void setVoiceMixer() = 0;
  virtual void setAudioOutput() = 0;
  virtual void setAudioInput() = 0;
  virtual void setTypeFlag8() = 0;
  virtual void setTypeFlag9() = 0;
  virtual void setVariablePorts() = 0;
};

class ZUBModuleTypeUse : public ZUBModuleTypeFill {
public:
  virtual uint32_t inputCount() const = 0;
  virtual uint32_t outputCount() const = 0;
  virtual uint32_t constantCount() const = 0;
  virtual uint32_t messageCount() const = 0;
  virtual bool isOutlet() const = 0;
  virtual bool isInlet() const = 0;
  virtual bool isTypeFlag3() const = 0;
  virtual bool isVoiceSource() const = 0;
  virtual bool isVoiceMixer() const = 0;
  virtual bool isAudioOutput() const = 0;
  virtual bool isAudioInput() const = 0;
  virtual bool isTypeFlag8() const = 0;
  virtual bool isTypeFlag9() const = 0;
  virtual bool hasVariablePorts() const = 0;
  virtual const char* key() const = 0;
  virtual const char* title() const = 0;
  virtual const char* shortTitle() const = 0;
  virtual const char* help() const = 0;
  virtual const char* panelLayout() const = 0;
  virtual const char* inputName(uint32_t index) const = 0;
  virtual const char* outputName(uint32_t index) const = 0;
  virtual const ZUBParameter* constantAt(uint32_t index) const = 0;
  virtual ZUBParameter* constantAt(uint32_t index) = 0;
  virtual const ZUBMessage* findMessage(int32_t id) const = 0;
  virtual const ZUBMessage* messageAt(uint32_t index) const = 0;
  virtual ZUBMessage* messageAt(uint32_t index) = 0;
  virtual ZUBMessage* findMessage(int32_t id) = 0;
  virtual ZUBCategoryUse* category() const = 0;
  virtual ModuleRecord* create(const char* creationText) const = 0;
  virtual ModuleCreator creator() const = 0;
  virtual void removeInput(uint32_t index) = 0;
  virtual void removeOutput(uint32_t index) = 0;
  virtual void removeConstant(uint32_t index) = 0;
  virtual void removeMessage(uint32_t index) = 0;
};

class ZUBCategoryFill {
public:
  virtual ~ZUBCategoryFill() = default;
  virtual ZUBModuleTypeFill* addModuleType(const char* key) = 0;
  virtual ZUBCategoryFill* subcategory(const char* name) = 0;
};

class ZUBCategoryUse : public ZUBCategoryFill {
public:
  virtual const char* name() const = 0;
  virtual uint32_t moduleTypeCount() const = 0;
  virtual const ZUBModuleTypeUse* moduleTypeAt(uint32_t index) const = 0;
  virtual ZUBModuleTypeUse* moduleTypeAt(uint32_t index) = 0;
  virtual void removeModuleType(const char* key) = 0;
  virtual uint32_t subcategoryCount() const = 0;
  virtual const ZUBCategoryUse* subcategoryAt(uint32_t index) const = 0;
  virtual ZUBCategoryUse* subcategoryAt(uint32_t index) = 0;
};

class ZUBTypeRepositoryFill {
public:
  virtual ~ZUBTypeRepositoryFill() = default;
  virtual int interfaceVersion() const = 0;
  virtual ZUBCategoryFill* category(const char* name) = 0;
};

class ZUBTypeRepositoryUse : public ZUBTypeRepositoryFill {
public:
  virtual uint32_t moduleTypeCount() const = 0;
  virtual const ZUBModuleTypeUse* findModuleType(const char* key) const = 0;
  virtual ZUBModuleTypeUse* findModuleType(const char* key) = 0;
  virtual const ZUBModuleTypeUse* moduleTypeAt(uint32_t index) const = 0;
  virtual ZUBModuleTypeUse* moduleTypeAt(uint32_t index) = 0;
  virtual uint32_t categoryCount() const = 0;
  virtual const ZUBCategoryUse* findCategory(const char* name) const = 0;
  virtual ZUBCategoryUse* findCategory(const char* name) = 0;
  virtual const ZUBCategoryUse* categoryAt(uint32_t index) const = 0;
  virtual ZUBCategoryUse* categoryAt(uint32_t index) = 0;
};

// A type's creation text is its creation constants' fields in order, then the instance name. It
// opens with the fields the synth fills: the sampling rate and the block size, or for a type
// whose first constant is the block size (it reads no rate) the block size alone.
constexpr const char* kBlockSizeConstantName = "Buffer Size";
enum class CreationOpening { RateAndBlock, BlockOnly };
CreationOpening creation_opening(const ZUBModuleTypeUse& type);
// The defaults of the type's constants after its opening, each followed by a blank.
std::string creation_defaults(const ZUBModuleTypeUse& type);
// Empty when the init text (the fields after the opening) has one field per constant after the
// opening, each a number of the constant's kind (a whole number for an integer constant); else
// what differs, in words. A type without constants is not checked.
std::string creation_fields_mismatch(const ZUBModuleTypeUse& type, const char* init);
// The init text with each field outside its constant's range held to the range, the fields then
// one blank apart; `held` says which were held and to what, in words ("creation field 1
// (Semiton offset/C3) -30 lies outside -20 to 4: held to -20"), empty when none was, and the
// text comes back as it is. A text creation_fields_mismatch finds at fault comes back as it is.
std::string creation_fields_held(const ZUBModuleTypeUse& type, const char* init,
                                 std::string& held);
// A type's count field: the first whole-number creation constant after the opening whose name
// starts "Number of" (modes, voices, inputs), the field the type's work grows with. Its index
// among the init text's fields; -1 when the type has none.
int creation_count_field(const ZUBModuleTypeUse& type);
// The type's default fields (as creation_defaults) with its count field at its most or least.
std::string creation_defaults_counted(const ZUBModuleTypeUse& type, bool most);
// Where the init text's count field lies in its constant's range, 0 at the least and 1 at the
// most (held to that); the default's place when the text gives no number there; 1 for a type
// without one, or whose field takes one value.
double creation_count_share(const ZUBModuleTypeUse& type, const char* init);
// "<rate> <block>" or "<block>".
std::string creation_opening_text(CreationOpening opening, int rate, int block);
// The opening's fields and a blank, then the init text and a blank when one is given (a default
// text ends with its own blank, so two stand before the name), then the name ("anonymous" when
// null). Every reader skips blanks between fields.
std::string creation_text(CreationOpening opening, int rate, int block, const char* init,
                          const char* name);

// A private copy of a text that may be absent; assigning the stored pointer itself keeps it.
class CopiedText {
public:
  CopiedText() = default;
  explicit CopiedText(const char* text) { assign(text); }
  void assign(const char* text);
  const char* get() const { return text_ ? text_->c_str() : nullptr; }

private:
  std::optional<std::string> text_;
};

class CParameter : public ZUBParameter {
public:
  CParameter(const char* name, float defaultValue, float minimum, float maximum, uint8_t flag);
  CParameter(const char* name, int32_t defaultValue, int32_t minimum, int32_t maximum,
             uint8_t flag);
  const char* name() const override { return name_.get(); }
  bool isFloat() const override { return floatKind_ != 0; }
  float floatDefault() const override { return floatDefault_; }
  float floatMaximum() const override { return floatMaximum_; }
  float floatMinimum() const override { return floatMinimum_; }
  int32_t intDefault() const override { return intDefault_; }
  int32_t intMaximum() const override { return intMaximum_; }
  int32_t intMinimum() const override { return intMinimum_; }
  uint8_t flag() const override { return flag_; }
  void setName(const char* name) override { name_.assign(name); }
  void setFloat(bool isFloat) override { floatKind_ = isFloat ? 1 : 0; }
  void setFloatDefault(float value) override { floatDefault_ = value; }
  void setFloatMaximum(float value) override { floatMaximum_ = value; }
  void setFloatMinimum(float value) override { floatMinimum_ = value; }
  void setIntDefault(int32_t value) override { intDefault_ = value; }
  void setIntMaximum(int32_t value) override { intMaximum_ = value; }
  void setIntMinimum(int32_t value) override { intMinimum_ = value; }
  void setFlag(uint8_t flag) override { flag_ = flag; }

private:
  CopiedText name_;
  int floatKind_ = 0;
  float floatDefault_ = 0.0f;
  float floatMaximum_ = 0.0f;
  float floatMinimum_ = 0.0f;
  int32_t intDefault_ = 0;
  int32_t intMaximum_ = 0;
  int32_t intMinimum_ = 0;
  uint8_t flag_ = 0;
};

class CMessage : public ZUBMessage {
public:
  CMessage(int32_t id, const char* name, const char* help) : id_(id), name_(name), help_(help) {}
  int32_t id() const override { return id_; }
  const char* name() const override { return name_.get(); }
  const char* help() const override { return help_.get(); }
  void setId(int32_t id) override { id_ = id; }
  void setName(const char* name) override { name_.assign(name); }
  void setHelp(const char* help) override { help_.assign(help); }

private:
  int32_t id_;
  CopiedText name_;
  CopiedText help_;
};

class CCategory;
class CTypeRepository;

class CModuleType : public ZUBModuleTypeUse {
public:
  CModuleType(const char* key, CCategory* owner);

  void setCreator(ModuleCreator creator) override { creator_ = creator; }
  void setTitles(const char* title, const char* shortTitle, const char* help) override;
  // Nothing in the system reads a panel layout back, so the text is not kept.
  void setPanelLayout(const char*) override {}
  void addInput(const char* name) override { inputs_.emplace_back(name); }
  void addOutput(const char* name) override { outputs_.emplace_back(name); }
  ZUBParameter* addIntConstant(const char* name, int32_t defaultValue, int32_t minimum,
                               int32_t maximum, uint8_t flag) override;
  ZUBParameter* addFloatConstant(const char* name, float defaultValue, float minimum, float maximum,
                                 uint8_t flag) override;
  void addMessage(uint32_t id, const char* name, const char* help) override;
  void setOutlet() override { flags_[Outlet] = true; }
  void setInlet() override { flags_[Inlet] = true; }
  void setTypeFlag3() override { flags_[Flag3] = true; }
  void setVoiceSource() override { flags_[VoiceSource] = true; }
  void setVoiceMixer() override { flags_[VoiceMixer] = true; }
  void setAudioOutput() override { flags_[AudioOutput] = true; }
  void setAudioInput() override { flags_[AudioInput] = true; }
  void setTypeFlag8() override { flags_[Flag8] = true; }
  void setTypeFlag9() override { flags_[Flag9] = true; }
  void setVariablePorts() override { flags_[VariablePorts] = true; }

  uint32_t inputCount() const override { return static_cast<uint32_t>(inputs_.size()); }
  uint32_t outputCount() const override { return static_cast<uint32_t>(outputs_.size()); }
  uint32_t constantCount() const override { return static_cast<uint32_t>(constants_.size()); }
  uint32_t messageCount() const override { return static_cast<uint32_t>(messages_.size()); }
  bool isOutlet() const override { return flags_[Outlet]; }
  bool isInlet() const override { return flags_[Inlet]; }
  bool isTypeFlag3() const override { return flags_[Flag3]; }
  bool isVoiceSource() const override { return flags_[VoiceSource]; }
  bool isVoiceMixer() const override { return flags_[VoiceMixer]; }
  bool isAudioOutput() const override { return flags_[AudioOutput]; }
  bool isAudioInput() const override { return flags_[AudioInput]; }
  bool isTypeFlag8() const override { return flags_[Flag8]; }
  bool isTypeFlag9() const override { return flags_[Flag9]; }
  bool hasVariablePorts() const override { return flags_[VariablePorts]; }
  const char* key() const override { return key_.c_str(); }
  const char* title() const override { return title_.get(); }
  const char* shortTitle() const override { return shortTitle_.get(); }
  const char* help() const override { return help_.get(); }
  const char* panelLayout() const override { return nullptr; }
  const char* inputName(uint32_t index) const override;
  const char* outputName(uint32_t index) const override;
  const ZUBParameter* constantAt(uint32_t index) const override;
  ZUBParameter* constantAt(uint32_t index) override;
  const ZUBMessage* findMessage(int32_t id) const override;
  const ZUBMessage* messageAt(uint32_t index) const override;
  ZUBMessage* messageAt(uint32_t index) override;
  ZUBMessage* findMessage(int32_t id) override;
  ZUBCategoryUse* category() const override;
  ModuleRecord* create(const char* creationText) const override;
  ModuleCreator creator() const override { return creator_; }
  void removeInput(uint32_t index) override;
  void removeOutput(uint32_t index) override;
  void removeConstant(uint32_t index) override;
  void removeMessage(uint32_t index) override;

private:
  enum Flag {
    Outlet,
    Inlet,
    Flag3,
    VoiceSource,
    VoiceMixer,
    AudioOutput,
    AudioInput,
    Flag8,
    Flag9,
    VariablePorts,
    FlagCount
  };

  std::string key_;
  CopiedText title_;
  CopiedText shortTitle_;
  CopiedText help_;
  std::vector<CopiedText> inputs_;
  std::vector<CopiedText> outputs_;
  std::vector<std::unique_ptr<CParameter>> constants_;
  std::vector<std::unique_ptr<CMessage>> messages_;
  CCategory* owner_;
  ModuleCreator creator_ = nullptr;
  bool flags_[FlagCount] = {};
};

class CCategory : public ZUBCategoryUse {
public:
  CCategory(const char* name, CTypeRepository* repository, CCategory* parent);
  ~CCategory() override;
  CCategory(const CCategory&) = delete;
  CCategory& operator=(const CCategory&) = delete;

  CModuleType* addModuleType(const char* key) override;
  CCategory* subcategory(const char* name) override;
  const char* name() const override { return name_.c_str(); }
  uint32_t moduleTypeCount() const override { return static_cast<uint32_t>(types_.size()); }
  const ZUBModuleTypeUse* moduleTypeAt(uint32_t index) const override;
  ZUBModuleTypeUse* moduleTypeAt(uint32_t index) override;
  void removeModuleType(const char* key) override;
  uint32_t subcategoryCount() const override {
    return static_cast<uint32_t>(subcategories_.size());
  }
  const ZUBCategoryUse* subcategoryAt(uint32_t index) const override;
  ZUBCategoryUse* subcategoryAt(uint32_t index) override;
  CCategory* parent() const { return parent_; }

private:
  void destroyType(std::unique_ptr<CModuleType>& type);

  std::string name_;
  CTypeRepository* repository_;
  CCategory* parent_;
  std::vector<std::unique_ptr<CModuleType>> types_;
  // Taken out of the list but still registered: kept so the repository never holds a dangling
  // type and nothing leaks.
  std::vector<std::unique_ptr<CModuleType>> removed_;
  std::vector<std::unique_ptr<CCategory>> subcategories_;
};

class CTypeRepository : public ZUBTypeRepositoryUse {
public:
  CTypeRepository() = default;
  ~CTypeRepository() override;
  CTypeRepository(const CTypeRepository&) = delete;
  CTypeRepository& operator=(const CTypeRepository&) = delete;

  int interfaceVersion() const override { return 1; }
  CCategory* category(const char* name) override;
  uint32_t moduleTypeCount() const override { return static_cast<uint32_t>(types_.size()); }
  const ZUBModuleTypeUse* findModuleType(const char* key) const override;
  ZUBModuleTypeUse* findModuleType(const char* key) override;
  const ZUBModuleTypeUse* moduleTypeAt(uint32_t index) const override;
  ZUBModuleTypeUse* moduleTypeAt(uint32_t index) override;
  uint32_t categoryCount() const override { return static_cast<uint32_t>(categories_.size()); }
  const ZUBCategoryUse* findCategory(const char* name) const override;
  ZUBCategoryUse* findCategory(const char* name) override;
  const ZUBCategoryUse* categoryAt(uint32_t index) const override;
  ZUBCategoryUse* categoryAt(uint32_t index) override;

  // Bookkeeping of the categories, which own the types.
  void registerType(CModuleType* type);
  void unregisterType(CModuleType* type);

private:
  std::vector<std::unique_ptr<CCategory>> categories_;
  std::vector<CModuleType*> types_;
  std::map<std::string, CModuleType*> byKey_;
};
