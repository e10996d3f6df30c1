// A program that only links Qt, for the layering check's ldd step to refuse in place of the service.
int main()
{
    return 0;
}
