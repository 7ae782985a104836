#pragma once

#include <QMetaObject>
#include <QObject>

// The principal class of a plug-in bundle.
//
// A plug-in's .so exports, with C linkage, one function per principal class
// named "kx_principal_class_" followed by the class name that Info.plist
// gives under NSPrincipalClass:
//
//     extern "C" const Kx::PrincipalClass *kx_principal_class_<NSPrincipalClass>(void);
//
// It answers a PrincipalClass that lives as long as the .so stays loaded.
// The class must derive from QObject (with Q_OBJECT) and be
// default-constructible; write, after its definition in the plug-in,
//
//     KX_PRINCIPAL_CLASS(ContactsConduit)
//
// and build the plug-in with
// corvane_add_bundle(... EXTENSION plugin PRINCIPAL_CLASS ContactsConduit).
// The class name must be a plain C identifier (no namespace).
namespace Kx {

class PrincipalClass
{
public:
    virtual ~PrincipalClass() = default;
    // The class, for kind-of checks (QMetaObject::inherits) and its name.
    virtual const QMetaObject &metaObject() const = 0;
    // A new instance without a parent. Hosts call PlugIn::createPrincipalObject,
    // which keeps the plug-in loaded until the instance is gone.
    virtual QObject *create() const = 0;
};

template <typename Class>
class PrincipalClassOf final : public PrincipalClass
{
public:
    const QMetaObject &metaObject() const override { return Class::staticMetaObject; }
    QObject *create() const override { return new Class(); }
};

} // namespace Kx

#define KX_PRINCIPAL_CLASS(Class)                                                                                     \
    extern "C" __attribute__((visibility("default"))) const ::Kx::PrincipalClass *kx_principal_class_##Class()      \
    {                                                                                                                  \
        static const ::Kx::PrincipalClassOf<Class> principalClass;                                                    \
        return &principalClass;                                                                                        \
    }
