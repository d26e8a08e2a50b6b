// The module type repository: the tree of categories and module types of one synth instance.
#include "modular/type_repository.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>
#include <utility>
#include <vector>

#include "modular/module_factory.h"
#include "platform/numbers.h"

namespace {
// Unsigned indexes: a negative index read as unsigned is out of range as well.
template <typename Entry>
auto* entry_at(const std::vector<std::unique_ptr<Entry>>& entries, uint32_t index) {
  // The pointer stays owned by the vector's unique_ptr and is only lent to the caller. Because the
  // entries are held by pointer, it survives later growth of the vector, but not the removal of
  // its own entry.
  return index < entries.size() ? entries[index].get() : nullptr;
}

// An index past the end is ignored. Later entries move down by one, so a caller removing several
// by index has to go from the highest to the lowest. For constants and messages the erase also
// destroys the object, ending pointers handed out earlier.
template <typename Entry>
void remove_at(std::vector<Entry>& entries, uint32_t index) {
  if (index < entries.size()) entries.erase(entries.begin() + index);
}

// A linear search by exact, case-sensitive text; of two equal names the earlier would win. It
// looks at one level of the tree and does not descend into subcategories.
template <typename Category>
Category* first_named(const std::vector<std::unique_ptr<Category>>& categories, const char* name) {
  if (!name) return nullptr;
  for (const auto& category : categories)
    if (std::strcmp(category->name(), name) == 0) return category.get();
  return nullptr;
}

// Asking twice for one name gives the same category, so a filler can reopen a category without
// creating a duplicate. This lookup is what keeps names unique within one list; the same name may
// still occur under another parent.
template <typename Category>
Category* named_or_new(std::vector<std::unique_ptr<Category>>& categories, const char* name,
                       CTypeRepository* repository, Category* parent) {
  if (!name) return nullptr;
  if (Category* found = first_named(categories, name)) return found;
  categories.push_back(std::make_unique<Category>(name, repository, parent));
  return categories.back().get();
}
}  // namespace

void CopiedText::assign(const char* text) {
  // Also covers null assigned to an absent text. Null and "" remain different afterwards: get()
  // returns null for the first and an empty string for the second.
  if (text == get()) return;
  // The copy is made before the old one goes: the text may lie inside it.
  if (text)
    text_ = std::string(text);
  else
    text_.reset();
}

// The integer default and bounds keep their zero initializers. The two sets of values are
// separate, so a later setFloat(false) switches the kind without converting the float values into
// integer ones.
CParameter::CParameter(const char* name, float defaultValue, float minimum, float maximum,
                       uint8_t flag)
    : name_(name),
      floatKind_(1),
      floatDefault_(defaultValue),
      floatMaximum_(maximum),
      floatMinimum_(minimum),
      flag_(flag) {}

CParameter::CParameter(const char* name, int32_t defaultValue, int32_t minimum, int32_t maximum,
                       uint8_t flag)
    : name_(name),
      floatKind_(0),
      intDefault_(defaultValue),
      intMaximum_(maximum),
      intMinimum_(minimum),
      flag_(flag) {}

CModuleType::CModuleType(const char* key, CCategory* owner) : key_(key), owner_(owner) {}

void CModuleType::setTitles(const char* title, const char* shortTitle, const char* help) {
  title_.assign(title);
  shortTitle_.assign(shortTitle);
  help_.assign(help);
}

// The int32_t arguments select the whole-number CParameter constructor, which is what makes
// isFloat() false. The returned pointer lets the caller adjust the description; the type keeps
// ownership.
ZUBParameter* CModuleType::addIntConstant(const char* name, int32_t defaultValue, int32_t minimum,
                                          int32_t maximum, uint8_t flag) {
  constants_.push_back(std::make_unique<CParameter>(name, defaultValue, minimum, maximum, flag));
  return constants_.back().get();
}

ZUBParameter* CModuleType::addFloatConstant(const char* name, float defaultValue, float minimum,
                                            float maximum, uint8_t flag) {
  constants_.push_back(std::make_unique<CParameter>(name, defaultValue, minimum, maximum, flag));
  return constants_.back().get();
}

// The id is stored signed, the form findMessage compares with. Duplicate ids are not refused: both
// entries stay reachable by index, while findMessage returns the one added first.
void CModuleType::addMessage(uint32_t id, const char* name, const char* help) {
  messages_.push_back(std::make_unique<CMessage>(static_cast<int32_t>(id), name, help));
}

const char* CModuleType::inputName(uint32_t index) const {
  return index < inputs_.size() ? inputs_[index].get() : nullptr;
}

const char* CModuleType::outputName(uint32_t index) const {
  return index < outputs_.size() ? outputs_[index].get() : nullptr;
}

const ZUBParameter* CModuleType::constantAt(uint32_t index) const {
  return entry_at(constants_, index);
}

ZUBParameter* CModuleType::constantAt(uint32_t index) { return entry_at(constants_, index); }

const ZUBMessage* CModuleType::messageAt(uint32_t index) const {
  return entry_at(messages_, index);
}

ZUBMessage* CModuleType::messageAt(uint32_t index) { return entry_at(messages_, index); }

const ZUBMessage* CModuleType::findMessage(int32_t id) const {
  for (const auto& message : messages_)
    if (message->id() == id) return message.get();
  return nullptr;
}

ZUBMessage* CModuleType::findMessage(int32_t id) {
  for (uint32_t i = 0; i < messageCount(); ++i)
    if (messageAt(i)->id() == id) return messageAt(i);
  return nullptr;
}

// The owner is set at construction and stays the same after removeModuleType, so a type taken out
// of its category's list still names that category.
ZUBCategoryUse* CModuleType::category() const { return owner_; }

// A type described without a creator yields null, the same result a caller has to expect from a
// creator that returns null.
ModuleRecord* CModuleType::create(const char* creationText) const {
  return creator_ ? creator_(creationText) : nullptr;
}

void CModuleType::removeInput(uint32_t index) { remove_at(inputs_, index); }
void CModuleType::removeOutput(uint32_t index) { remove_at(outputs_, index); }
void CModuleType::removeConstant(uint32_t index) { remove_at(constants_, index); }
void CModuleType::removeMessage(uint32_t index) { remove_at(messages_, index); }

// The name goes into a std::string, which cannot be built from null; named_or_new turns a null
// name away before it gets here.
CCategory::CCategory(const char* name, CTypeRepository* repository, CCategory* parent)
    : name_(name), repository_(repository), parent_(parent) {}

// Needs a live repository, since each type is unregistered before it dies. Types taken out by
// removeModuleType are still registered and so go through the same step. The subcategories then
// run this destructor for their own types.
CCategory::~CCategory() {
  for (auto& type : types_) destroyType(type);
  for (auto& type : removed_) destroyType(type);
  subcategories_.clear();
}

// Unregistering comes first because it reads the type's key; after the reset that key would be
// gone and the repository would be left with a dangling pointer.
void CCategory::destroyType(std::unique_ptr<CModuleType>& type) {
  repository_->unregisterType(type.get());
  type.reset();
}

// A key is unique across the whole repository, not just this category. A null or taken key gives
// null and changes nothing. The key of a removed type counts as taken, because that type is still
// registered.
CModuleType* CCategory::addModuleType(const char* key) {
  if (!key || repository_->findModuleType(key)) return nullptr;
  types_.push_back(std::make_unique<CModuleType>(key, this));
  repository_->registerType(types_.back().get());
  return types_.back().get();
}

CCategory* CCategory::subcategory(const char* name) {
  return named_or_new(subcategories_, name, repository_, this);
}

const ZUBModuleTypeUse* CCategory::moduleTypeAt(uint32_t index) const {
  return entry_at(types_, index);
}

ZUBModuleTypeUse* CCategory::moduleTypeAt(uint32_t index) { return entry_at(types_, index); }

// Only this category's listing changes: the type is no longer counted or reached by index here,
// yet the repository still finds it by key and pointers to it stay valid. An unlisted key does
// nothing.
void CCategory::removeModuleType(const char* key) {
  if (!key) return;
  auto listed = std::find_if(types_.begin(), types_.end(), [key](const auto& type) {
    return std::strcmp(type->key(), key) == 0;
  });
  if (listed == types_.end()) return;
  // The type is moved out before its slot is erased; erasing first would destroy it while the
  // repository still points to it.
  removed_.push_back(std::move(*listed));
  types_.erase(listed);
}

const ZUBCategoryUse* CCategory::subcategoryAt(uint32_t index) const {
  return entry_at(subcategories_, index);
}

ZUBCategoryUse* CCategory::subcategoryAt(uint32_t index) { return entry_at(subcategories_, index); }

CTypeRepository::~CTypeRepository() {
  // The categories must go first, because their destructors call unregisterType, which uses byKey_
  // and types_. Left to the implicit order, those two members, declared later, would be destroyed
  // before the categories.
  categories_.clear();
  byKey_.clear();
  types_.clear();
}

CCategory* CTypeRepository::category(const char* name) {
  // The cast gives the template a typed null: a bare nullptr would not let it deduce Category. A
  // null parent marks a top-level category.
  return named_or_new(categories_, name, this, static_cast<CCategory*>(nullptr));
}

// Searches every registered type at whatever depth of the tree, including types removed from their
// category's list.
const ZUBModuleTypeUse* CTypeRepository::findModuleType(const char* key) const {
  if (!key) return nullptr;
  auto found = byKey_.find(key);
  return found == byKey_.end() ? nullptr : found->second;
}

ZUBModuleTypeUse* CTypeRepository::findModuleType(const char* key) {
  return const_cast<ZUBModuleTypeUse*>(std::as_const(*this).findModuleType(key));
}

// Indexes run in registration order across all categories, unlike the index within one category.
const ZUBModuleTypeUse* CTypeRepository::moduleTypeAt(uint32_t index) const {
  return index < types_.size() ? types_[index] : nullptr;
}

ZUBModuleTypeUse* CTypeRepository::moduleTypeAt(uint32_t index) {
  return index < types_.size() ? types_[index] : nullptr;
}

// Looks at top-level categories only and never creates one, unlike category().
const ZUBCategoryUse* CTypeRepository::findCategory(const char* name) const {
  return first_named(categories_, name);
}

ZUBCategoryUse* CTypeRepository::findCategory(const char* name) {
  return first_named(categories_, name);
}

const ZUBCategoryUse* CTypeRepository::categoryAt(uint32_t index) const {
  return entry_at(categories_, index);
}

ZUBCategoryUse* CTypeRepository::categoryAt(uint32_t index) { return entry_at(categories_, index); }

// emplace would leave an existing entry for the key in place while the list still grew, so the two
// would disagree. addModuleType prevents this by checking the key first.
void CTypeRepository::registerType(CModuleType* type) {
  byKey_.emplace(type->key(), type);
  types_.push_back(type);
}

void CTypeRepository::unregisterType(CModuleType* type) {
  byKey_.erase(type->key());
  types_.erase(std::remove(types_.begin(), types_.end(), type), types_.end());
}


// The name must match exactly, case included. A type without constants, or with a nameless first
// one, falls to RateAndBlock.
CreationOpening creation_opening(const ZUBModuleTypeUse& type) {
  const ZUBParameter* first = type.constantCount() > 0 ? type.constantAt(0) : nullptr;
  const bool block_first =
      first && first->name() && std::strcmp(first->name(), kBlockSizeConstantName) == 0;
  return block_first ? CreationOpening::BlockOnly : CreationOpening::RateAndBlock;
}

std::string creation_opening_text(CreationOpening opening, int rate, int block) {
  const std::string text = std::to_string(block);
  return opening == CreationOpening::RateAndBlock ? std::to_string(rate) + " " + text : text;
}

std::string creation_text(CreationOpening opening, int rate, int block, const char* init,
                          const char* name) {
  std::string text = creation_opening_text(opening, rate, block) + " ";
  if (init) text += std::string(init) + " ";
  return text + (name ? name : "anonymous");
}

std::string creation_defaults(const ZUBModuleTypeUse& type) {
  std::ostringstream text;
  // The classic locale keeps the decimal point a point and leaves out digit grouping, whatever the
  // global locale is; a decimal comma would change the text its readers parse.
  text.imbue(std::locale::classic());
  const uint32_t opening = creation_opening(type) == CreationOpening::BlockOnly ? 1 : 2;
  for (uint32_t i = opening; i < type.constantCount(); ++i) {
    const ZUBParameter* constant = type.constantAt(i);
    // A placeholder keeps the later fields in their positions.
    if (!constant) text << "0 ";
    else if (constant->isFloat()) text << constant->floatDefault() << ' ';
    else text << constant->intDefault() << ' ';
  }
  return text.str();
}

namespace {

// Runs of blanks separate once and a trailing blank adds no field, so "3 0.5 " gives two fields.
std::vector<std::string> blank_separated(const char* text) {
  std::istringstream stream = creation_text_stream(text);
  std::vector<std::string> fields;
  for (std::string field; stream >> field;) fields.push_back(field);
  return fields;
}

std::string constant_names(const ZUBModuleTypeUse& type, uint32_t from) {
  std::string names;
  for (uint32_t i = from; i < type.constantCount(); ++i) {
    const ZUBParameter* constant = type.constantAt(i);
    names += std::string(names.empty() ? "" : ", ") +
             (constant && constant->name() ? constant->name() : "?");
  }
  return names;
}

}  // namespace

std::string creation_fields_mismatch(const ZUBModuleTypeUse& type, const char* init) {
  const uint32_t opening = creation_opening(type) == CreationOpening::BlockOnly ? 1 : 2;
  if (type.constantCount() == 0) return {};
  // The guard keeps the unsigned subtraction from wrapping: one constant against an opening of two
  // would otherwise expect 4294967295 fields.
  const uint32_t expected = type.constantCount() > opening ? type.constantCount() - opening : 0;
  const std::vector<std::string> fields = blank_separated(init);
  // The count is settled before any field is read, so the loop below can index the fields without
  // its own bound check. Only the first difference found is reported.
  if (fields.size() != expected) {
    std::string text = "its type takes " + std::to_string(expected) + " creation field" +
                       (expected == 1 ? "" : "s");
    if (expected > 0) text += " (" + constant_names(type, opening) + ")";
    return text + ", the text gives " + std::to_string(fields.size());
  }
  for (uint32_t i = 0; i < expected; ++i) {
    const ZUBParameter* constant = type.constantAt(opening + i);
    double value = 0.0;
    const bool number = number_parse_whole(fields[i].c_str(), value) && std::isfinite(value);
    const bool whole = number && value == std::floor(value);
    // A float constant takes any finite number, a whole-number one only a value without a
    // fraction: 2.5 passes for the first and is reported as "not a whole number" for the second.
    if (number && (whole || (constant && constant->isFloat()))) continue;
    const std::string name = constant && constant->name() ? constant->name() : "?";
    return "creation field " + std::to_string(i + 1) + " (" + name + ") is \"" + fields[i] +
           "\", not " + (number ? "a whole number" : "a number");
  }
  return {};
}

namespace {

std::string classic_number_text(double value) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  // Nine digits give a float back bit for bit.
  text.precision(9);
  text << value;
  return text.str();
}

// The field's value held to the constant's range; false when it lies inside.
bool held_field(const ZUBParameter& constant, double value, double& to, std::string& range) {
  const double low = constant.isFloat() ? constant.floatMinimum() : constant.intMinimum();
  const double high = constant.isFloat() ? constant.floatMaximum() : constant.intMaximum();
  // Both bounds are inside the range. The outputs are written only when the value lies outside, so
  // the caller must not use them after false.
  if (value >= low && value <= high) return false;
  to = value < low ? low : high;
  range = classic_number_text(low) + " to " + classic_number_text(high);
  return true;
}

}  // namespace

std::string creation_fields_held(const ZUBModuleTypeUse& type, const char* init,
                                 std::string& held) {
  held.clear();
  if (!init) return "";
  if (!creation_fields_mismatch(type, init).empty()) return init;
  const uint32_t opening = creation_opening(type) == CreationOpening::BlockOnly ? 1 : 2;
  std::vector<std::string> fields = blank_separated(init);
  // The bound on constants matters for a type that has none: the mismatch check lets its text
  // through with however many fields it has.
  for (uint32_t i = 0; i < fields.size() && opening + i < type.constantCount(); ++i) {
    const ZUBParameter* constant = type.constantAt(opening + i);
    double value = 0.0, to = 0.0;
    std::string range;
    if (!constant || !number_parse_whole(fields[i].c_str(), value) ||
        !held_field(*constant, value, to, range))
      continue;
    // A whole-number field is written whole, as its creator reads it.
    const std::string text = constant->isFloat() ? classic_number_text(to)
                                                 : std::to_string(static_cast<long long>(to));
    // The message quotes the field as given, so it is built before the field is overwritten.
    held += std::string(held.empty() ? "" : "; ") + "creation field " + std::to_string(i + 1) +
            " (" + (constant->name() ? constant->name() : "?") + ") " + fields[i] +
            " lies outside " + range + ": held to " + text;
    fields[i] = text;
  }
  if (held.empty()) return init;
  std::string text;
  // With a whole-number constant ranging from 1 to 8 followed by an in-range float, "12 0.5 "
  // becomes "8 0.5": the trailing blank goes too.
  for (const std::string& field : fields) text += (text.empty() ? "" : " ") + field;
  return text;
}

namespace {

uint32_t opening_constants(const ZUBModuleTypeUse& type) {
  return creation_opening(type) == CreationOpening::BlockOnly ? 1 : 2;
}

// Compares the nine characters of the prefix without regard to case, so "Number of Voices"
// matches. A shorter name fails at its terminator. The cast to unsigned char is needed because
// tolower is undefined for negative values other than EOF.
bool names_a_count(const char* name) {
  constexpr const char kPrefix[] = "number of";
  if (!name) return false;
  for (std::size_t i = 0; i + 1 < sizeof kPrefix; ++i)
    if (!name[i] || std::tolower(static_cast<unsigned char>(name[i])) != kPrefix[i]) return false;
  return true;
}

}  // namespace

// With rate, block, "Mode" and "Number of Voices" as constants, the match is constant 3 and the
// result 1. A result of 0 or more also tells callers that the constant there exists and is a whole
// number, so they use it without a null check.
int creation_count_field(const ZUBModuleTypeUse& type) {
  const uint32_t opening = opening_constants(type);
  for (uint32_t i = opening; i < type.constantCount(); ++i) {
    const ZUBParameter* constant = type.constantAt(i);
    if (constant && !constant->isFloat() && names_a_count(constant->name()))
      return static_cast<int>(i - opening);
  }
  return -1;
}

std::string creation_defaults_counted(const ZUBModuleTypeUse& type, bool most) {
  const int field = creation_count_field(type);
  if (field < 0) return creation_defaults(type);
  // The defaults hold one field per constant after the opening, so the count field's index is
  // always within this list. Defaults "0 4 " with a count of at most 16 in the second field become
  // "0 16 ".
  std::vector<std::string> fields = blank_separated(creation_defaults(type).c_str());
  const ZUBParameter* constant = type.constantAt(opening_constants(type) + field);
  fields[field] = std::to_string(most ? constant->intMaximum() : constant->intMinimum());
  std::string text;
  for (const std::string& given : fields) text += given + " ";
  return text;
}

double creation_count_share(const ZUBModuleTypeUse& type, const char* init) {
  const int field = creation_count_field(type);
  if (field < 0) return 1.0;
  const ZUBParameter* constant = type.constantAt(opening_constants(type) + field);
  const double low = constant->intMinimum(), high = constant->intMaximum();
  // Keeps the division below from having a zero divisor.
  if (high <= low) return 1.0;
  const std::vector<std::string> fields = blank_separated(init ? init : "");
  double value = constant->intDefault();
  // A missing field keeps the default set above. A failed or non-finite parse sets it again, since
  // the parse may have changed the value.
  if (static_cast<std::size_t>(field) < fields.size() &&
      !(number_parse_whole(fields[field].c_str(), value) && std::isfinite(value)))
    value = constant->intDefault();
  // In a range of 1 to 16, a count of 4 gives 3 / 15 = 0.2, and 40 is clamped to 16 and gives 1.
  return (std::clamp(value, low, high) - low) / (high - low);
}
