// Every member of the surfaces marked NotInPlayer, called by reflection with default
// arguments: each must throw NotSupportedException naming itself. A member that does not is
// reported as an error line.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using System.Runtime.Serialization;
using Umbel;

namespace Probe
{
    public sealed class Unsupported
    {
        public void Start()
        {
            var assemblies = new[] { typeof(EngineObject).Assembly, typeof(Umbel.Widgets.Events.EventSystem).Assembly,
                                     typeof(Glissade.Glide).Assembly };
            int checkedMembers = 0;
            foreach (Assembly assembly in assemblies)
            {
                foreach (Type type in assembly.GetTypes().OrderBy(t => t.FullName, StringComparer.Ordinal))
                {
                    var marked = new HashSet<MethodBase>(Marked(type));
                    foreach (MethodBase method in marked)
                    {
                        string failure = Check(type, method);
                        if (failure != null) Debug.LogError("unsupported: " + failure);
                        ++checkedMembers;
                    }
                    foreach (MethodBase method in Unmarked(type, marked))
                        Debug.LogError("unsupported: " + Expected(type, method) + " throws the player's NotSupportedException but is not marked");
                }
            }
            Report.Line("unsupported: " + (checkedMembers > 0 ? "each marked member" : "no member") +
                        " threw NotSupportedException naming itself");
            var sum = new Vector3(1f, 2f, 3f) + new Vector3(0.5f, 0.5f, 0.5f);
            Report.Line("values: " + sum.x + " " + sum.y + " " + sum.z);
        }

        private const BindingFlags Declared = BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Instance |
                                              BindingFlags.Static | BindingFlags.DeclaredOnly;

        private static bool IsMarked(MemberInfo member)
        {
            return member.GetCustomAttributes(false).Any(a => a.GetType() == typeof(NotInPlayerAttribute));
        }

        // The methods to call: marked methods and constructors, and every accessor of a marked property.
        private static IEnumerable<MethodBase> Marked(Type type)
        {
            foreach (MethodInfo method in type.GetMethods(Declared))
                if (IsMarked(method)) yield return method;
            foreach (ConstructorInfo constructor in type.GetConstructors(Declared))
                if (IsMarked(constructor)) yield return constructor;
            foreach (PropertyInfo property in type.GetProperties(Declared))
            {
                if (!IsMarked(property)) continue;
                foreach (MethodInfo accessor in property.GetAccessors(true)) yield return accessor;
            }
        }

        private static readonly MethodInfo ErrorMethod = typeof(NotInPlayerAttribute).GetMethod("Error");

        // Methods whose code calls NotInPlayerAttribute.Error but that are not marked: the mark
        // is what the check above goes by, so a member missing it would escape the check.
        private static IEnumerable<MethodBase> Unmarked(Type type, HashSet<MethodBase> marked)
        {
            IEnumerable<MethodBase> all = type.GetMethods(Declared).Cast<MethodBase>().Concat(type.GetConstructors(Declared));
            foreach (MethodBase method in all)
            {
                if (marked.Contains(method) || method.DeclaringType == typeof(NotInPlayerAttribute)) continue;
                if (CallsError(method)) yield return method;
            }
        }

        // A call instruction (0x28) whose token resolves to the helper. Scanning the bytes may
        // meet 0x28 inside another instruction's operand; such a token resolves to something
        // else or to nothing.
        private static bool CallsError(MethodBase method)
        {
            MethodBody body = method.GetMethodBody();
            if (body == null) return false;
            byte[] il = body.GetILAsByteArray();
            for (int i = 0; i + 4 < il.Length; ++i)
            {
                if (il[i] != 0x28) continue;
                int token = BitConverter.ToInt32(il, i + 1);
                try
                {
                    if (method.Module.ResolveMethod(token) == ErrorMethod) return true;
                }
                catch (ArgumentException)
                {
                }
            }
            return false;
        }

        private static string Expected(Type type, MethodBase method)
        {
            string name = method.Name;
            if (method.IsSpecialName && (name.StartsWith("get_") || name.StartsWith("set_"))) name = name.Substring(4);
            return type.FullName + "." + name;
        }

        private static string Check(Type type, MethodBase method)
        {
            string member = Expected(type, method);
            try
            {
                MethodBase target = method;
                var generic = method as MethodInfo;
                if (generic != null && generic.IsGenericMethodDefinition)
                    target = generic.MakeGenericMethod(generic.GetGenericArguments().Select(p => Satisfying(type, p)).ToArray());
                object[] args = target.GetParameters().Select(p => Default(p.ParameterType)).ToArray();
                var constructor = target as ConstructorInfo;
                if (constructor != null) constructor.Invoke(args);
                else target.Invoke(target.IsStatic ? null : Instance(type), args);
                return member + " returned";
            }
            catch (TargetInvocationException e)
            {
                var inner = e.InnerException as NotSupportedException;
                if (inner == null) return member + " threw " + e.InnerException.GetType().FullName + ": " + e.InnerException.Message;
                string expected = member + " is not provided by the desktop player";
                return inner.Message == expected ? null : member + " said \"" + inner.Message + "\"";
            }
            catch (Exception e)
            {
                return member + " could not be called: " + e.GetType().FullName + ": " + e.Message;
            }
        }

        // A type argument that meets the parameter's constraints: object or int when it has none,
        // else the first of the constraint types and the declaring assembly's types that does.
        private static Type Satisfying(Type declaring, Type parameter)
        {
            Type[] constraints = parameter.GetGenericParameterConstraints();
            GenericParameterAttributes flags = parameter.GenericParameterAttributes;
            bool valueType = (flags & GenericParameterAttributes.NotNullableValueTypeConstraint) != 0;
            bool referenceType = (flags & GenericParameterAttributes.ReferenceTypeConstraint) != 0;
            var candidates = new[] { typeof(object), typeof(int) }.Concat(constraints).Concat(declaring.Assembly.GetTypes());
            foreach (Type candidate in candidates)
            {
                if (candidate.ContainsGenericParameters || candidate.IsInterface && !candidate.IsValueType && (valueType || constraints.Length == 0)) continue;
                if (valueType && !candidate.IsValueType) continue;
                if (referenceType && candidate.IsValueType) continue;
                if (constraints.All(c => c.IsAssignableFrom(candidate))) return candidate;
            }
            throw new InvalidOperationException("no type meets the constraints of " + parameter.Name);
        }

        private static object Default(Type type)
        {
            if (type.IsByRef) type = type.GetElementType();
            return type.IsValueType ? Activator.CreateInstance(type) : null;
        }

        // An object of the type without running its constructor: the member must not need one.
        private static object Instance(Type type)
        {
            if (type.ContainsGenericParameters) return null;
            return type.IsValueType ? Activator.CreateInstance(type) : FormatterServices.GetUninitializedObject(type);
        }
    }
}
