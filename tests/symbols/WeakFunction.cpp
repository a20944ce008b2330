// An object that defines a weak function, as an inline function whose address is taken is: the
// no-weak-function check must refuse it.
inline int FixtureInlineFunction(int v) {
    return v + 1;
}

extern int (*const kFixtureInlineFunction)(int);
int (*const kFixtureInlineFunction)(int) = FixtureInlineFunction;
